// How far the built-in song's bytes are from depending on the last bits of
// exp and sin. The C library picks its exp and sin by CPU, and the variants
// disagree in the last bit on some of the song's arguments; the bytes stay
// the same only because no sample lies that close to a truncation boundary.
// The test walks the whole song, bounds for every sample how far its mix
// could move if every exp and sin result were off by up to K units in the
// last place, and finds the largest K that changes no byte. The bank's state,
// its phases, positions and stages, never depends on a result of exp or sin,
// so a build whose results differ takes the very same path through the song
// and differs only in the terms it adds.
//
// The same holds between the sustain stage's paths (synth/sustain_paths.h):
// they make the same arithmetic in the same order and differ only in which
// exp and sin they call. The bound is worked out on the scalar path's
// results; the mixes of every other path this machine offers must lie
// within it at twice the largest error documented for any path, since two
// results each that close to the exact value are that close to each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"
#include "synth/poly_math.h"
#include "synth/sustain_paths.h"
#include "synth/voice.h"
#include "tests/math_paths.h"

namespace {

// The largest error documented for the exp and sin of any path used, in
// units in the last place of the result: glibc's vector math library gives
// its functions as within 4 ulps of the exact value, and documents its
// scalar exp and sin on x86-64 as closer still; the `poly` path's own
// polynomials are bounded by POLY_ULPS (synth/poly_math.h).
constexpr double LARGEST_DOCUMENTED_ULPS = 4.0;
static_assert(synth::POLY_ULPS <= LARGEST_DOCUMENTED_ULPS, "the poly path's bound is among those documented");
// How far apart two paths' results may lie: each within the largest
// documented error of the exact value.
constexpr double PATHS_APART_ULPS = 2.0 * LARGEST_DOCUMENTED_ULPS;
// The error the bytes must withstand, in units in the last place of each
// exp and sin result: far more than any two paths, or two C libraries that
// keep to such errors, can disagree by.
constexpr double REQUIRED_ULPS = 1000.0;
static_assert(REQUIRED_ULPS >= 100.0 * PATHS_APART_ULPS, "the margin required covers every path many times over");
// The largest K the bound below holds for: every magnitude that decides a
// rounding error is taken as large as K_LIMIT ulps of error could make it,
// so the bound for any K up to K_LIMIT is K x per_ulp + fixed.
constexpr double K_LIMIT = 1073741824.0;  // 2^30

const double kInfinity = std::numeric_limits<double>::infinity();

void report(const std::string& name, double value) {
    std::cout << "  [last bit] " << name << " = " << std::setprecision(17) << value << "\n";
    std::ostringstream text;
    text << std::setprecision(17) << value;
    ::testing::Test::RecordProperty(name, text.str());
}

// Moves a finite double by `step` representable values, away from zero for
// a positive step, by stepping its bit pattern (it must not cross zero or
// reach infinity). up() and down() are std::nextafter(x, +-infinity) for
// x >= +0.0 and x > 0, without the library call, which would take most of
// the test's time. Every quantity of the bound is a magnitude rounded upward
// with up() after each operation, so the bound's own arithmetic can only
// make it larger.
double step_bits(double x, int step) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits += static_cast<std::uint64_t>(step);
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
double up(double x) { return step_bits(x, 1); }
double down(double x) { return step_bits(x, -1); }

// The spacing of doubles at |y|, upward: at least the spacing anywhere
// between 0 and |y|, so half of it bounds the error of rounding any value of
// magnitude up to |y|.
double ulp(double y) {
    const double magnitude = std::fabs(y);
    return up(magnitude) - magnitude;
}

// The size of one ulp step within K_LIMIT steps of y: the spacing at the
// farthest point such steps can reach, so K such steps move y by at most
// K x step_ulp(y) even when they cross into the next binade.
double step_ulp(double y) { return ulp(up(std::fabs(y) + up(K_LIMIT * ulp(y)))); }

// A bound on the error of a value: per_ulp x K + fixed, for any K up to
// K_LIMIT, where K is the error of every exp and sin result in ulps.
struct Bound {
    double per_ulp = 0.0;
    double fixed = 0.0;

    double at(double k) const { return up(up(k * per_ulp) + fixed); }
    bool zero() const { return per_ulp == 0.0 && fixed == 0.0; }
};

// One oscillator's contribution to a sample, and the bound on how far it
// moves when exp and sin err.
struct Term {
    double value;
    Bound error;
};

// The largest error of a sin or exp result, per ulp of K: zero for the two
// results every C library gives exactly (C's Annex F), sin(+-0) = +-0 and
// exp(+-0) = 1. Both occur: a hand-off can land exactly on the end of the
// attack table, at angle 0, and every sustain starts at exponent -0.0.
double result_error(double argument, double result) { return argument == 0.0 ? 0.0 : step_ulp(result); }

// The amplitude of a sustain sample, exp(e) x PEAK_AMPLITUDE, and its error: the
// same for every note at one envelope position, so worked out once for each.
// With epsilon the error of exp and a' the amplitude of a build whose exp
// errs by that much,
//   |a' - a| <= delta_a = 127 epsilon + ulp(amplitude):
// a rounding is half an ulp in each build, so one ulp in all, the ulp at the
// largest value either could round. Where no operand can differ, both
// builds make the same operation on the same operands, and there is no
// rounding to count.
struct EnvelopeStep {
    double amplitude;
    double delta_a_per_ulp;  // 127 epsilon per ulp of K
    double rounding;         // of exp x PEAK_AMPLITUDE, one ulp of its largest value
    double largest;          // a + delta_a at K_LIMIT
};

std::vector<EnvelopeStep> envelope_steps(const synth::OscillatorBank& bank) {
    std::vector<EnvelopeStep> steps(synth::ENVELOPE_SAMPLES);
    for (std::uint32_t position = 0; position < synth::ENVELOPE_SAMPLES; ++position) {
        const double exponent = synth::envelope_exponent(position, bank.sizeof_envelope_table);
        const double exp_result = std::exp(exponent);
        const double epsilon1 = result_error(exponent, exp_result);
        EnvelopeStep& step = steps[position];
        step.amplitude = exp_result * synth::PEAK_AMPLITUDE;
        step.delta_a_per_ulp = up(synth::PEAK_AMPLITUDE * epsilon1);
        step.rounding = epsilon1 == 0.0 ? 0.0
                                        : ulp(up(synth::PEAK_AMPLITUDE * up(exp_result + up(K_LIMIT * epsilon1))));
        step.largest = up(step.amplitude + up(up(K_LIMIT * step.delta_a_per_ulp) + step.rounding));
    }
    return steps;
}

// A sustain sample, sin(x) x amplitude. With s, a the sine and amplitude of
// this build and s', a' those of a build whose sin errs by sigma at most,
//   |s'a' - s a| <= sigma (a + delta_a) + |s| delta_a,
// plus the rounding of the product; the cross term sigma delta_a is taken at
// its largest, with delta_a at K_LIMIT.
Term sustain_term(double angle, const EnvelopeStep& step) {
    const double sin_result = std::sin(angle);
    const double value = sin_result * step.amplitude;
    const double s = std::fabs(sin_result);
    const double sigma1 = result_error(angle, sin_result);
    if (sigma1 == 0.0 && step.delta_a_per_ulp == 0.0) {
        return {value, {}};
    }
    const double largest_term = up(up(s + up(K_LIMIT * sigma1)) * step.largest);
    Bound error;
    error.per_ulp = up(up(sigma1 * step.largest) + up(s * step.delta_a_per_ulp));
    error.fixed = up(up(s * step.rounding) + ulp(largest_term));
    return {value, error};
}

// A hand-off sample, sin(x) x PEAK_AMPLITUDE: 127 sigma, and the product's rounding.
Term hand_off_term(double angle) {
    const double sin_result = std::sin(angle);
    const double value = sin_result * synth::PEAK_AMPLITUDE;
    const double sigma1 = result_error(angle, sin_result);
    if (sigma1 == 0.0) {
        return {value, {}};
    }
    const double largest_term = up(synth::PEAK_AMPLITUDE * up(std::fabs(sin_result) + up(K_LIMIT * sigma1)));
    return {value, {up(synth::PEAK_AMPLITUDE * sigma1), ulp(largest_term)}};
}

// What the bank adds to the running sum of one sample for oscillator `osc`,
// worked out from its state before the sample, the way mix_block does it.
// Returns false when the oscillator adds nothing.
bool predict_term(const synth::OscillatorBank& bank, const std::vector<EnvelopeStep>& steps, int osc, Term& term) {
    if (!bank.playing[osc]) {
        return false;
    }
    const double phase = bank.phase_accu[osc] + bank.increments[osc];
    if (bank.sustaining[osc]) {
        const std::uint32_t position = bank.envelope_positions[osc];
        if (position >= synth::ENVELOPE_SAMPLES) {
            return false;  // its envelope has run out: it falls silent
        }
        term = sustain_term(synth::sustain_angle(phase), steps[position]);
        return true;
    }
    if (phase >= tables::sizeof_wt) {
        const double overshoot = phase - tables::sizeof_wt;
        term = hand_off_term(synth::sustain_angle(overshoot));
        return true;
    }
    term = {static_cast<double>(bank.attack[static_cast<std::uint32_t>(phase)]), {}};
    return true;
}

// Adds a term to a running sum and its bound. Both computations, this one
// and the one with erring results, round the addition: half an ulp each of
// the largest sum either could reach. When neither operand can differ, the
// two additions are the same operation on the same operands and agree.
void add_term(double& sum, Bound& bound, const Term& term) {
    if (bound.zero() && term.error.zero()) {
        sum += term.value;
        return;
    }
    const double largest_sum = up(up(std::fabs(sum) + std::fabs(term.value)) +
                                  up(bound.at(K_LIMIT) + term.error.at(K_LIMIT)));
    sum += term.value;
    bound.per_ulp = up(bound.per_ulp + term.error.per_ulp);
    bound.fixed = up(up(bound.fixed + term.error.fixed) + ulp(largest_sum));
}

// The distance, on the mix's own scale (8 x the scaled mix's), from `mix` to
// the nearest truncation boundary: a scaled mix of -127, ..., -1, 1, ..., 127.
// The clamps add none: above 127 every value gives 127, below -127 every
// value -127. Rounded down.
double distance_to_boundary(double mix) {
    const double value = std::fabs(driver::scaled_mix(mix));
    double distance;
    if (value >= 127.0) {
        distance = value - 127.0;
    } else if (value < 1.0) {
        distance = 1.0 - value;
    } else {
        distance = std::fmin(value - std::floor(value), std::ceil(value) - value);
    }
    return distance > 0.0 ? down(down(distance) * 8.0) : 0.0;
}

// The largest whole K, up to K_LIMIT, whose bound stays short of `distance`.
double largest_safe_k(const Bound& bound, double distance) {
    if (bound.fixed >= distance) {
        return 0.0;
    }
    double k = std::fmin(std::floor(down(down(distance - bound.fixed) / bound.per_ulp)), K_LIMIT);
    while (k > 0.0 && bound.at(k) >= distance) {
        k -= 1.0;
    }
    return k;
}

// The bytes at both ends of [mix - error, mix + error], rounded outward, are
// that of mix itself. The byte is monotone in the mix, so then every mix in
// between has it too.
bool byte_is_stable(double mix, double error) {
    const std::uint8_t byte = driver::to_byte(mix);
    const double lowest = std::nextafter(mix - error, -kInfinity);
    const double highest = std::nextafter(mix + error, kInfinity);
    return driver::to_byte(lowest) == byte && driver::to_byte(highest) == byte;
}

// How one other path's mixes compare with the scalar path's.
struct PathComparison {
    const char* name = "";
    std::uint64_t different = 0;      // samples whose mix differs at all
    std::uint64_t outside = 0;        // samples further apart than the bound at PATHS_APART_ULPS
    std::uint64_t other_bytes = 0;    // samples whose byte differs
    double largest_difference = 0.0;  // on the mix's scale
};

struct SongMargins {
    std::vector<PathComparison> paths;
    std::uint64_t samples = 0;
    std::uint64_t mispredicted = 0;  // predicted mix differs from the bank's
    std::uint64_t inexact = 0;       // samples with a sin or exp result that may differ
    std::uint64_t fragile = 0;       // bytes REQUIRED_ULPS could change
    double smallest_k = kInfinity;   // over the inexact samples
    std::uint64_t smallest_at = 0;   // the sample index where it is found
    double smallest_mix = 0.0;
    double smallest_distance = 0.0;  // on the mix's scale
    Bound smallest_bound;            // the bound there
};

// Every mixed sample of a song, through the current path.
std::vector<double> render_mixes(const driver::Song& song) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    driver::Driver driver(song, bank);
    std::vector<double> mixes;
    mixes.reserve(driver::song_samples(song));
    driver::play(driver, [&](const double* block, int count) {
        mixes.insert(mixes.end(), block, block + count);
        return true;
    });
    return mixes;
}

// Plays the built-in song sample by sample and, before each sample, predicts
// every oscillator's term from the bank's state, sums them as the bank does
// (oscillators 0 to 15 in order, from 0.0) with their bounds, and compares
// the sum with the bank's mix, on the scalar path; then compares the mix of
// every other path the machine offers with it, sample by sample.
SongMargins measure_song(const driver::Song& song) {
    std::vector<std::vector<double>> other_mixes;
    SongMargins m;
    for (const synth::MathPath path : available_paths()) {
        if (path != synth::SCALAR_PATH) {
            const PathScope scope(path);
            m.paths.push_back({});
            m.paths.back().name = synth::path_name(path);
            other_mixes.push_back(render_mixes(song));
        }
    }
    const PathScope scalar(synth::SCALAR_PATH);
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    driver::Driver driver(song, bank);
    const std::vector<EnvelopeStep> steps = envelope_steps(bank);
    driver::run_song(
        driver, [] {},
        [&](int count) {
            for (int s = 0; s < count; ++s) {
                double predicted = 0.0;
                Bound bound;
                for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
                    Term term;
                    if (predict_term(bank, steps, osc, term)) {
                        add_term(predicted, bound, term);
                    }
                }
                const double mix = driver.next_sample();
                const std::uint64_t index = m.samples++;
                m.mispredicted += std::memcmp(&mix, &predicted, sizeof mix) != 0;
                for (std::size_t p = 0; p < m.paths.size(); ++p) {
                    PathComparison& path = m.paths[p];
                    const double other = other_mixes[p][index];
                    const double difference = std::fabs(other - mix);
                    path.different += std::memcmp(&mix, &other, sizeof mix) != 0;
                    path.outside += difference > bound.at(PATHS_APART_ULPS);
                    path.other_bytes += driver::to_byte(other) != driver::to_byte(mix);
                    path.largest_difference = std::fmax(path.largest_difference, driver::scaled_mix(difference));
                }
                if (bound.zero()) {
                    continue;  // attack integers and exact results: the same on every build
                }
                ++m.inexact;
                const double error = bound.at(REQUIRED_ULPS);
                m.fragile += !byte_is_stable(mix, error);
                const double distance = distance_to_boundary(mix);
                const double k = largest_safe_k(bound, distance);
                if (k < m.smallest_k) {
                    m.smallest_k = k;
                    m.smallest_at = index;
                    m.smallest_mix = mix;
                    m.smallest_distance = distance;
                    m.smallest_bound = bound;
                }
            }
            return true;
        });
    return m;
}

// A sample's terms as the bank adds them, and the same terms with every sin
// and exp result moved by K ulps (the exact ones left alone): the bound at K
// covers the move of the sum, whichever way each result moves, and when every
// term moves upward it is not much larger than the move.
TEST(ErrorBound, CoversResultsMovedByKUlps) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const std::vector<EnvelopeStep> steps = envelope_steps(bank);
    struct Sustain {
        double angle;
        std::uint32_t position;
    };
    // Sines near 1, near 0 on either side of pi, negative, and small; the
    // envelope at its start (exact), early, half way and at its last sample.
    const Sustain sustains[] = {{1.5707963267948966, 1},
                                {3.1415926535897931, 20000},
                                {3.1415926535897936, 46874},
                                {4.0, 0},
                                {0.3, 46874},
                                {1e-5, 7},
                                {2.5, 123},
                                {5.5, 30000}};
    const double hand_off_angle = 4.7;
    const double attack_value = -93.0;
    enum Move { UP, DOWN, SIN_ONLY, EXP_ONLY, OPPOSITE, EACH_TERM_UP };
    for (const int k : {1, 1000, 1 << 20}) {
        for (const Move move : {UP, DOWN, SIN_ONLY, EXP_ONLY, OPPOSITE, EACH_TERM_UP}) {
            // Steps of the bit pattern, so away from zero for a positive
            // count; EACH_TERM_UP moves both results of a term the way that
            // raises it.
            const auto sin_steps = [&](double sin_result) {
                if (move == EACH_TERM_UP) return sin_result > 0.0 ? k : -k;
                return move == DOWN ? -k : move == EXP_ONLY ? 0 : k;
            };
            const auto exp_steps = [&](double sin_result) {
                if (move == EACH_TERM_UP) return sin_result > 0.0 ? k : -k;
                return move == UP || move == EXP_ONLY ? k : move == SIN_ONLY ? 0 : -k;
            };
            double sum = 0.0;
            double moved_sum = 0.0;
            Bound bound;
            for (const Sustain& sustain : sustains) {
                const double exponent = synth::envelope_exponent(sustain.position, bank.sizeof_envelope_table);
                const double sin_result = std::sin(sustain.angle);
                const double moved_sin = step_bits(sin_result, sin_steps(sin_result));
                const double moved_exp = exponent == 0.0 ? 1.0 : step_bits(std::exp(exponent), exp_steps(sin_result));
                add_term(sum, bound, sustain_term(sustain.angle, steps[sustain.position]));
                moved_sum += moved_sin * (moved_exp * synth::PEAK_AMPLITUDE);
            }
            const double hand_off_sin = std::sin(hand_off_angle);
            add_term(sum, bound, hand_off_term(hand_off_angle));
            moved_sum += step_bits(hand_off_sin, sin_steps(hand_off_sin)) * synth::PEAK_AMPLITUDE;
            add_term(sum, bound, {attack_value, {}});
            moved_sum += attack_value;

            SCOPED_TRACE(testing::Message() << "K " << k << ", move " << move);
            const double moved_by = std::fabs(moved_sum - sum);
            EXPECT_GT(moved_by, 0.0);
            EXPECT_LE(moved_by, bound.at(k));
            if (move == EACH_TERM_UP) {
                EXPECT_GT(moved_sum, sum);
                EXPECT_LT(bound.at(k), 3.0 * moved_by + bound.fixed);
            }
        }
    }
}

// The distance to the nearest boundary, on the mix's scale, is how far the
// mix moves before the byte changes: inside the clamps, at them, beyond
// them, and on a boundary itself. Both sides round outward, so they agree
// to a few ulps of the mix, 1e-12 here.
TEST(ByteMargin, DistanceIsHowFarTheMixMovesBeforeTheByteChanges) {
    const struct {
        double mix;
        double distance;
    } cases[] = {
        // Between the boundaries -1 and 1, and on and between others.
        {0.0, 8.0},
        {-4.0, 4.0},
        {13.0, 3.0},
        {-13.0, 3.0},
        {8.0, 0.0},
        {-8.0, 0.0},
        {-136.0 - 1e-9, 1e-9},
        // At and around the clamps, +-127.
        {1012.0, 4.0},
        {1016.0, 0.0},
        {-1016.0, 0.0},
        {1020.0, 4.0},
        {-1020.0, 4.0},
        {1023.0, 7.0},
        {-1023.0, 7.0},
        // Beyond them.
        {-1024.0, 8.0},
        {2000.0, 984.0},
        {-2000.0, 984.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "mix " << c.mix);
        const double distance = distance_to_boundary(c.mix);
        EXPECT_LE(distance, c.distance);  // rounded down
        EXPECT_NEAR(distance, c.distance, 1e-12);
        if (c.distance > 0.0) {
            EXPECT_TRUE(byte_is_stable(c.mix, distance - 1e-12));
        }
        EXPECT_FALSE(byte_is_stable(c.mix, c.distance + 1e-12));
    }
}

TEST(LastBit, SongBytesWithstandThousandUlpErrorsInExpAndSin) {
    const driver::Song song{tables::times, tables::pitches, tables::event_count};
    const SongMargins m = measure_song(song);
    report("samples", static_cast<double>(m.samples));
    report("samples with sin or exp results that may differ", static_cast<double>(m.inexact));
    report("largest safe K (ulps)", m.smallest_k);
    report("sample with the smallest margin", static_cast<double>(m.smallest_at));
    report("its scaled mix", driver::scaled_mix(m.smallest_mix));
    report("its distance to the nearest boundary", driver::scaled_mix(m.smallest_distance));
    report("its bound at K = " + std::to_string(static_cast<int>(REQUIRED_ULPS)),
           driver::scaled_mix(m.smallest_bound.at(REQUIRED_ULPS)));

    for (const PathComparison& path : m.paths) {
        const std::string name = std::string("path ") + path.name + ": ";
        report(name + "samples whose mix differs from the scalar path's", static_cast<double>(path.different));
        report(name + "largest difference of the scaled mix", path.largest_difference);
        EXPECT_EQ(path.outside, 0u) << path.name << ": mixes further from the scalar path's than " << PATHS_APART_ULPS
                                    << " ulps of exp and sin could move them";
        EXPECT_EQ(path.other_bytes, 0u) << path.name;
    }

    EXPECT_EQ(m.samples, driver::song_samples(song));
    // The bound is about the real computation only if it is the real one.
    EXPECT_EQ(m.mispredicted, 0u);
    EXPECT_GT(m.inexact, 0u);
    EXPECT_EQ(m.fragile, 0u) << "bytes that " << REQUIRED_ULPS << " ulps of exp or sin error could change";
    EXPECT_GE(m.smallest_k, REQUIRED_ULPS);
    // The figure is the largest K: one more would reach the boundary.
    EXPECT_LT(m.smallest_bound.at(m.smallest_k), m.smallest_distance);
    if (m.smallest_k < K_LIMIT) {
        EXPECT_GE(m.smallest_bound.at(m.smallest_k + 1.0), m.smallest_distance);
    }
}

}  // namespace
