// make_attack: writes data/wt_attack.cpp, the 5898-sample onset every note
// plays before it hands off to the sustain sine.
//
// The table is the start of a plucked low string, its fundamental near 38 Hz
// at phase increment 1 (cycles of 750 to 850 samples). It is made in stages:
//
//  1. Contact ripple (contact_ripple). The finger meets the string: a faint,
//     rough ripple of about 176 samples a cycle, each half-cycle's length
//     jittered by a fixed-seed generator. It starts with a small click at
//     index 31 and dies away once the string sounds.
//  2. Knock (knock). The finger knocks the body: one short damped swing, a
//     dip, a larger rebound and a small after-swing, from about 400 to 550.
//  3. String (string_tone). Eight partials f_n = n f0 sqrt(1 + B n^2),
//     slightly stretched as a stiff string's are, the higher ones decaying
//     faster. At the trough after the release the odd partials peak with the
//     fundamental, so the troughs and crests start out pointed (the kink the
//     finger leaves in the string) and round off as the partials decay and
//     drift apart; the weaker even partials, crossing zero there, lean the
//     waveform one way or the other. The string is first dragged aside
//     softly (its level rising from 380) and then released (a sharp rise
//     about 850). Its pitch is set by the fundamental's troughs: the first
//     cycle after the release is short (a hard-plucked string starts sharp),
//     the pitch then settles a little flat of the sustain sine's.
//  4. Hand-off (also in string_tone). The partials fade out between 4950 and
//     5650, and the fundamental's last troughs lie on the sustain sine's
//     own phase, 127 x sin(2 pi (k - 5898) / 804): the table's end is sine
//     phase 0, and the tone runs on into the sine without a break.
//  5. Conforming (conform). The table's design targets for its level, in
//     tools/attack_targets.h with the others: two smooth gain curves, one
//     for the samples above zero and one for those below, are pinned so
//     that the highest and lowest sample of each 804-sample stretch are
//     scaled to exactly their stated values. Gains leave every zero
//     crossing where the synthesis put it.
//  6. Quantising (quantise). Samples are rounded to the nearest integer,
//     except the last 100, which are the sustain sine quantised upward (the
//     smallest integer at most 0.031 below it) plus whatever the tone still
//     has above the sine (up to 2.3; by then the tone has all but become the
//     sine): the table meets the sine from at or just above it.
//
// Finally three timings of the onset are tuned (tune) so that the magnitude
// first reaches 20, 50 and 100 exactly at indices 420, 851 and 1559: the
// start of the knock, whose dip reaches 20; the release, whose fall into the
// first trough reaches 50; and the second trough, whose fall reaches 100.
//
// Everything is deterministic: the jitter comes from a hand-written
// generator with a fixed seed, and the arithmetic is plain double precision
// in the order written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "programs/source_writer.h"
#include "synth/tuning.h"
#include "tools/attack_targets.h"

namespace {

using namespace attack_targets;

using Signal = std::vector<double>;

// A point of a piecewise curve.
struct Knot {
    double at;
    double value;
};

// Smoothstep interpolation between knots (sorted by `at`), held constant
// outside them: the curve passes through every knot with zero slope there.
double smooth_curve(const std::vector<Knot>& knots, double k) {
    if (k <= knots.front().at) {
        return knots.front().value;
    }
    for (std::size_t i = 1; i < knots.size(); ++i) {
        if (k <= knots[i].at) {
            const Knot& a = knots[i - 1];
            const Knot& b = knots[i];
            const double u = (k - a.at) / (b.at - a.at);
            return a.value + (b.value - a.value) * (u * u * (3.0 - 2.0 * u));
        }
    }
    return knots.back().value;
}

// Monotone cubic (Fritsch-Carlson) interpolation through knots, extended
// linearly beyond the first and last knot with the end slopes. Where
// neighbouring secants are equal the curve is a straight line.
class MonotoneCurve {
public:
    explicit MonotoneCurve(std::vector<Knot> knots) : knots_(std::move(knots)), slopes_(knots_.size()) {
        const std::size_t n = knots_.size();
        std::vector<double> secant(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            secant[i] = (knots_[i + 1].value - knots_[i].value) / (knots_[i + 1].at - knots_[i].at);
        }
        slopes_[0] = secant[0];
        slopes_[n - 1] = secant[n - 2];
        for (std::size_t i = 1; i + 1 < n; ++i) {
            // The harmonic mean of the neighbouring secants keeps it monotone.
            slopes_[i] = 2.0 * secant[i - 1] * secant[i] / (secant[i - 1] + secant[i]);
        }
    }

    double operator()(double k) const {
        const std::size_t last = knots_.size() - 1;
        if (k <= knots_[0].at) {
            return knots_[0].value + slopes_[0] * (k - knots_[0].at);
        }
        if (k >= knots_[last].at) {
            return knots_[last].value + slopes_[last] * (k - knots_[last].at);
        }
        std::size_t i = 1;
        while (k > knots_[i].at) {
            ++i;
        }
        const Knot& a = knots_[i - 1];
        const Knot& b = knots_[i];
        const double h = b.at - a.at;
        const double u = (k - a.at) / h;
        const double h00 = (1.0 + 2.0 * u) * (1.0 - u) * (1.0 - u);
        const double h10 = u * (1.0 - u) * (1.0 - u);
        const double h01 = u * u * (3.0 - 2.0 * u);
        const double h11 = u * u * (u - 1.0);
        return h00 * a.value + h10 * h * slopes_[i - 1] + h01 * b.value + h11 * h * slopes_[i];
    }

private:
    std::vector<Knot> knots_;
    std::vector<double> slopes_;
};

// A small fixed-seed generator (xorshift64*), uniform in [0, 1).
class Jitter {
public:
    explicit Jitter(std::uint64_t seed) : state_(seed) {}

    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const std::uint64_t out = state_ * 0x2545F4914F6CDD1DULL;
        return static_cast<double>(out >> 11) * (1.0 / 9007199254740992.0);  // 53 bits / 2^53
    }

private:
    std::uint64_t state_;
};

// ---- 1. Contact ripple ------------------------------------------------------

constexpr double RIPPLE_HALF_CYCLE = 88.0;  // samples between zero crossings
constexpr double RIPPLE_JITTER = 7.0;       // +- this much per half-cycle
constexpr double RIPPLE_START_PHASE = 0.3;  // of a half-cycle, at the click
constexpr std::uint64_t RIPPLE_SEED = 0x5eed0f5a7a7ac4ULL;

const std::vector<Knot> RIPPLE_LEVEL = {{31.0, 2.4},  {120.0, 3.2}, {260.0, 5.0}, {360.0, 5.6},
                                        {420.0, 3.0}, {560.0, 1.2}, {900.0, 0.0}};

Signal contact_ripple() {
    Signal out(LENGTH, 0.0);
    Jitter jitter(RIPPLE_SEED);
    double start = FIRST_SOUND - RIPPLE_START_PHASE * RIPPLE_HALF_CYCLE;
    double sign = -1.0;
    while (start < RIPPLE_LEVEL.back().at) {
        const double half = RIPPLE_HALF_CYCLE + RIPPLE_JITTER * (2.0 * jitter.next() - 1.0);
        for (int k = std::max(FIRST_SOUND, static_cast<int>(std::ceil(start))); k < start + half; ++k) {
            out[k] = sign * smooth_curve(RIPPLE_LEVEL, k) * std::sin(synth::PI * (k - start) / half);
        }
        start += half;
        sign = -sign;
    }
    return out;
}

// ---- 2. Knock ---------------------------------------------------------------

// One swing of the knock: a half-sine lobe, its times counted from the
// knock's start.
struct Lobe {
    double from;
    double to;
    double height;
};

constexpr Lobe KNOCK_LOBES[] = {{0.0, 54.0, -18.0}, {54.0, 120.0, 20.0}, {120.0, 155.0, -14.0}};

Signal knock(double start) {
    Signal out(LENGTH, 0.0);
    for (const Lobe& lobe : KNOCK_LOBES) {
        const double from = start + lobe.from;
        const double to = start + lobe.to;
        for (int k = static_cast<int>(std::ceil(from)); k < to; ++k) {
            out[k] += lobe.height * std::sin(synth::PI * (k - from) / (to - from));
        }
    }
    return out;
}

// ---- 3 and 4. String and hand-off ------------------------------------------

// The fundamental's phase in cycles is -1/4 at each trough; the table's end
// is phase 0. The first two troughs after the release move with the tuned
// timings; the last three knots lie on the sustain sine's own phase line, so
// the curve is straight there.
constexpr double FIRST_TROUGH_PHASE = -6.25;
const std::vector<Knot> LATER_TROUGHS = {{2434.0, -4.25}, {3284.0, -3.25}, {4109.0, -2.25}, {4911.0, -1.25},
                                         {5496.0, -0.5},  {5697.0, -0.25}, {5898.0, 0.0}};
constexpr double RELEASE_TO_TROUGH = 28.0;  // samples from the release to the first trough

constexpr double STIFFNESS = 0.0003;  // B of f_n = n f0 sqrt(1 + B n^2)

// One component of a partial above the fundamental.
struct Partial {
    int n;         // partial number, 2 to 8
    double level;  // relative to the fundamental, at the release
    double decay;  // time constant in samples
    double phase;  // at the first trough after the release, in cycles from the
                   // partial's own trough: 0 puts its trough on the
                   // fundamental's (an odd partial then crests with it too),
                   // 1/4 crosses zero there
};
// The odd partials are the stronger, and peak with the fundamental.
constexpr Partial PARTIALS[] = {
    {2, 0.20, 3600.0, 0.25}, {3, 0.18, 2600.0, 0.0}, {4, 0.10, 2000.0, 0.25}, {5, 0.22, 1800.0, 0.0},
    {6, 0.06, 1200.0, 0.25}, {7, 0.10, 1400.0, 0.0}, {8, 0.04, 800.0, 0.25},
};
const std::vector<Knot> HANDOFF_FADE = {{4950.0, 1.0}, {5650.0, 0.0}};  // share of the partials left

// Level of the string: dragged aside softly from 380, released at `release`,
// then swelling as the body takes up the vibration, with a dip in the second
// cycle. It follows the stretches' stated extremes roughly, so the gains of
// the conforming stage stay close to 1.
double string_level(double k, double release) {
    const std::vector<Knot> level = {{380.0, 0.0},   {560.0, 11.0},  {release - 40.0, 12.0}, {release + 40.0, 40.0},
                                     {1300.0, 50.0}, {1600.0, 70.0}, {2000.0, 66.0},         {2400.0, 78.0},
                                     {3200.0, 85.0}, {4000.0, 96.0}, {4800.0, 105.0},        {5700.0, 127.0}};
    return smooth_curve(level, k);
}

Signal string_tone(double release, double second_trough) {
    std::vector<Knot> troughs = {{release + RELEASE_TO_TROUGH, FIRST_TROUGH_PHASE},
                                 {second_trough, FIRST_TROUGH_PHASE + 1.0}};
    troughs.insert(troughs.end(), LATER_TROUGHS.begin(), LATER_TROUGHS.end());
    const MonotoneCurve phase(troughs);

    Signal out(LENGTH, 0.0);
    for (int k = 0; k < LENGTH; ++k) {
        const double level = string_level(k, release);
        if (level == 0.0) {
            continue;
        }
        // Cycles of the fundamental since the first trough after the release.
        const double cycles = phase(k) - FIRST_TROUGH_PHASE;
        const double since_release = std::max(0.0, k - release);
        const double share = smooth_curve(HANDOFF_FADE, k);
        double sum = -std::cos(2.0 * synth::PI * cycles);  // the fundamental, a trough at 0
        for (const Partial& p : PARTIALS) {
            // A stiff string's partial n turns n sqrt(1 + B n^2) / sqrt(1 + B)
            // times as fast as its fundamental.
            const double stretch = std::sqrt(1.0 + STIFFNESS * p.n * p.n) / std::sqrt(1.0 + STIFFNESS);
            const double amplitude = p.level * std::exp(-since_release / p.decay) * share;
            sum -= amplitude * std::cos(2.0 * synth::PI * (p.n * stretch * cycles + p.phase));
        }
        out[k] = level * sum;
    }
    return out;
}

// The onset timings tune() sets.
struct Timing {
    double knock = 400.0;           // the knock's start
    double release = 830.0;         // the string leaves the finger
    double second_trough = 1602.0;  // the fundamental's second trough after the release
};

Signal synthesize(const Timing& timing) {
    static const Signal ripple = contact_ripple();
    const Signal knocked = knock(timing.knock);
    const Signal tone = string_tone(timing.release, timing.second_trough);
    Signal x(LENGTH);
    for (int k = 0; k < LENGTH; ++k) {
        x[k] = ripple[k] + knocked[k] + tone[k];
    }
    return x;
}

// ---- 5. Conforming ----------------------------------------------------------

Signal apply_gains(const Signal& x, const std::vector<Knot>& up, const std::vector<Knot>& down) {
    Signal y(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        y[k] = x[k] * smooth_curve(x[k] > 0.0 ? up : down, static_cast<double>(k));
    }
    return y;
}

int extreme_index(const Signal& y, int stretch, bool highest) {
    const int from = stretch * STRETCH;
    const int to = std::min(LENGTH, from + STRETCH);
    int best = from;
    for (int k = from; k < to; ++k) {
        if (highest ? y[k] > y[best] : y[k] < y[best]) {
            best = k;
        }
    }
    return best;
}

// Shapes the level with two gain curves, one for the samples above zero and
// one for those below, each smooth between its knots. Each stretch's highest
// sample owns a knot of the first curve and its lowest one a knot of the
// second, with the gain that scales it to exactly its stated value. As the
// curves change an extreme may move to another sample, so the pinning repeats
// until the knots stay put.
Signal conform(const Signal& x) {
    constexpr int MAX_ROUNDS = 100;
    Signal y = x;
    std::vector<int> previous;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        std::vector<Knot> up;
        std::vector<Knot> down;
        std::vector<int> at;
        for (int s = 0; s < STRETCHES; ++s) {
            const StretchTarget& target = STRETCH_TARGETS[s];
            if (target.highest_pinned) {
                at.push_back(extreme_index(y, s, true));
                up.push_back({static_cast<double>(at.back()), target.highest / x[at.back()]});
            }
            at.push_back(extreme_index(y, s, false));
            down.push_back({static_cast<double>(at.back()), target.lowest / x[at.back()]});
        }
        y = apply_gains(x, up, down);
        if (at == previous) {
            break;
        }
        previous = at;
    }
    return y;
}

// ---- 6. Quantising ----------------------------------------------------------

std::vector<int> quantise(const Signal& y) {
    std::vector<int> out(y.size());
    for (int k = 0; k < LENGTH; ++k) {
        if (k < LENGTH - TAIL) {
            out[k] = static_cast<int>(std::lround(y[k]));
        } else {
            const double sine = sustain_sine(k);
            const double excess = std::min(TAIL_EXCESS_LIMIT, std::max(0.0, y[k] - sine));
            out[k] = static_cast<int>(std::ceil(sine - TAIL_BELOW_SINE + excess));
        }
    }
    return out;
}

std::vector<int> make_table(const Timing& timing) { return quantise(conform(synthesize(timing))); }

// ---- Tuning the onset timings -----------------------------------------------

// Sets one timing, which delays the first reach of `reach.magnitude` as it
// grows, to the middle of the range of values in [lowest, highest] that put
// the first reach exactly at `reach.index`. Returns whether it is there.
bool tune_one(Timing& timing, double Timing::*field, double lowest, double highest, const FirstReach& reach) {
    // The least value at which the first reach comes after `index`.
    auto boundary = [&](int index) {
        constexpr int STEPS = 30;
        double lo = lowest;
        double hi = highest;
        for (int step = 0; step < STEPS; ++step) {
            const double mid = 0.5 * (lo + hi);
            Timing trial = timing;
            trial.*field = mid;
            (first_reach(make_table(trial), reach.magnitude) > index ? hi : lo) = mid;
        }
        return hi;
    };
    timing.*field = 0.5 * (boundary(reach.index - 1) + boundary(reach.index));
    return first_reach(make_table(timing), reach.magnitude) == reach.index;
}

// Each timing shifts the others' regions a little, so the round repeats.
bool tune(Timing& timing) {
    constexpr int ROUNDS = 4;
    bool met = false;
    for (int round = 0; round < ROUNDS; ++round) {
        met = tune_one(timing, &Timing::knock, 390.0, 410.0, FIRST_REACHES[0]) &&
              tune_one(timing, &Timing::release, 800.0, 860.0, FIRST_REACHES[1]) &&
              tune_one(timing, &Timing::second_trough, 1580.0, 1630.0, FIRST_REACHES[2]);
    }
    return met;
}

// Whether every level target holds on the finished table.
bool meets_targets(const std::vector<int>& table) {
    for (const FirstReach& reach : FIRST_REACHES) {
        if (first_reach(table, reach.magnitude) != reach.index) {
            return false;
        }
    }
    for (int s = 0; s < STRETCHES; ++s) {
        const auto from = table.begin() + s * STRETCH;
        const auto to = table.begin() + std::min(LENGTH, (s + 1) * STRETCH);
        const auto [lowest, highest] = std::minmax_element(from, to);
        if (*lowest != STRETCH_TARGETS[s].lowest || *highest != STRETCH_TARGETS[s].highest) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    Timing timing;
    const bool tuned = tune(timing);
    const std::vector<int> samples = make_table(timing);
    if (!tuned || !meets_targets(samples)) {
        std::fprintf(stderr, "make_attack: the table misses its level targets\n");
        return 1;
    }
    SourceWriter out("tools/make_attack", "data/wavetables.h");
    out.table("std::int8_t", "wt_attack", "sizeof_wt", samples);
    return out.finish() ? 0 : 1;
}
