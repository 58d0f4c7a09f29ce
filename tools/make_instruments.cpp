// make_instruments: writes data/instruments.cpp, the tables of --instruments:
// for each General MIDI program family an attack of three cycles and a
// sustain cycle for each band of notes; and the drum kit's two tone cycles.
//
// Each family is a recipe (RECIPES below; docs/instruments.md describes
// them):
//
//  - Its sustain spectrum: the amplitude of each harmonic. The string
//    families (piano, guitar, bass, ethnic) take it from a string model:
//    partial h starts, plucked or struck at `pluck` of the string's length,
//    at sin(pi h pluck) / h^rolloff, and falls by exp(-damping h^2) each
//    cycle, the higher partials the faster, as a real string loses its
//    highs; the sustain is the partials as they stand at the hand-off, and
//    the attack the three cycles before it. The others give the harmonics'
//    amplitudes as a formula: drawbars for the organ, a bowed string's
//    1/h with a body's ripple, a reed's odd harmonics, a flute's few.
//  - Its onset, the attack table: the sustain's partials at first darker
//    (harmonic h down by exp(-darkness (h - 1)), brightening by the
//    start of the last cycle) and rising from silence over `rise_cycles`
//    (at most the cycles before the last); a burst of noise
//    from a 15-bit linear-feedback shift register, smoothed by a one-pole
//    low-pass (a hammer's thump, a key's click, a bow's scrape, a breath);
//    and up to two inharmonic modes that die within the attack (a struck
//    bar's clink). The extras fade out over the next-to-last cycle, so the
//    last is the sustain's own wave at the family's hand-off level (or, for
//    a string, its partials as they fall towards it), and the table ends at
//    the cycle's phase 0: the voice hands over without a break.
//  - Its cycles: one for each band of notes, holding the harmonics that
//    band may (synth::band_harmonics()), all of a family scaled alike so
//    that the fullest peaks at 127.
//
// The tool fails, saying by how much, when a family's attack would not fit
// in 8 bits at its hand-off level (synth::FAMILY_MODELS): the level is part
// of the design. Everything is plain double arithmetic in the order
// written, and the noise a fixed-seed register.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/instruments.h"
#include "programs/source_writer.h"
#include "synth/instruments.h"

namespace {

using synth::PI;

constexpr int CYCLE = 804;  // samples of one cycle in an attack table
constexpr int ATTACK_CYCLES = static_cast<int>(tables::family_attack_length) / CYCLE;
static_assert(ATTACK_CYCLES * CYCLE == static_cast<int>(tables::family_attack_length));
constexpr int MOST_HARMONICS = synth::band_harmonics(0);
// The cycles by which an onset has brightened and risen to its sustain, and
// its extras have faded out: all but the last.
constexpr double STEADY = ATTACK_CYCLES - 1;

// An inharmonic mode of the onset: `ratio` times the fundamental, starting
// at `level` of full scale and falling by e in `decay_cycles`.
struct Mode {
    double ratio;
    double level;
    double decay_cycles;
};

struct Recipe {
    double (*spectrum)(int h);  // harmonic h's amplitude; null for the string model
    double pluck;               // string model: where it is plucked or struck
    double rolloff;
    double damping;
    double darkness;
    double rise_cycles;
    double noise_level;  // of full scale
    double noise_cycles;
    double noise_smooth;  // the low-pass's coefficient, 0 (white) to below 1
    bool scattered;       // the harmonics' phases scattered by the register, not all 0
    Mode modes[2];
};

double chromatic(int h) { return h == 1 ? 1.0 : h == 4 ? 0.28 : h == 10 ? 0.07 : 0.0; }
double organ(int h) {
    switch (h) {
        case 1: return 1.0;
        case 2: return 0.75;
        case 3: return 0.55;
        case 4: return 0.5;
        case 6: return 0.32;
        case 8: return 0.3;
        case 10: return 0.12;
        case 12: return 0.1;
        case 16: return 0.08;
        default: return 0.0;
    }
}
double strings(int h) { return h > 40 ? 0.0 : std::pow(h, -1.05) * (1.0 + 0.35 * std::sin(1.7 * h)); }
double ensemble(int h) { return h > 30 ? 0.0 : std::pow(h, -1.5) * (1.0 + 0.25 * std::sin(1.3 * h)); }
double brass(int h) { return h > 30 ? 0.0 : std::pow(h, 0.8) * std::exp(-h / 3.5); }
double reed(int h) { return h > 30 ? 0.0 : h % 2 == 1 ? std::pow(h, -0.9) : 0.08 / h; }
double pipe(int h) {
    const double levels[] = {1.0, 0.22, 0.09, 0.04, 0.02};
    return h <= 5 ? levels[h - 1] : 0.0;
}
double lead(int h) { return h > 60 ? 0.0 : (h % 2 == 1 ? 1.0 : 0.55) / h; }
double pad(int h) { return h > 12 ? 0.0 : std::exp(-0.55 * (h - 1)); }
double effects(int h) {
    switch (h) {
        case 1: return 1.0;
        case 2: return 0.5;
        case 3: return 0.15;
        case 5: return 0.35;
        case 8: return 0.25;
        case 12: return 0.12;
        default: return 0.0;
    }
}
double percussive(int h) {
    const double levels[] = {1.0, 0.6, 0.35, 0.1};
    return h <= 4 ? levels[h - 1] : 0.0;
}
double sound_effects(int h) { return h > 40 ? 0.0 : 1.0 / std::sqrt(h); }

constexpr Mode NO_MODE{1.0, 0.0, 1.0};

// clang-format off
const Recipe RECIPES[synth::FAMILIES] = {
    // spectrum      pluck  rolloff damping  dark  rise  noise  cycles smooth scatter modes
    {nullptr,        0.12,  1.3,    0.004,   0.0,  0.0,  0.20,  0.25,  0.6,   false, {NO_MODE, NO_MODE}},        // piano
    {chromatic,      0.0,   0.0,    0.0,     0.0,  0.0,  0.25,  0.15,  0.3,   false, {{2.756, 0.6, 0.8}, {5.404, 0.35, 0.5}}},
    {organ,          0.0,   0.0,    0.0,     0.0,  0.3,  0.30,  0.10,  0.0,   false, {NO_MODE, NO_MODE}},        // organ
    {nullptr,        0.2,   1.1,    0.006,   0.0,  0.0,  0.15,  0.10,  0.5,   false, {NO_MODE, NO_MODE}},        // guitar
    {nullptr,        0.15,  1.6,    0.015,   0.0,  0.0,  0.15,  0.15,  0.8,   false, {NO_MODE, NO_MODE}},        // bass
    {strings,        0.0,   0.0,    0.0,     0.25, 2.0,  0.18,  1.50,  0.6,   false, {NO_MODE, NO_MODE}},        // strings
    {ensemble,       0.0,   0.0,    0.0,     0.3,  2.5,  0.05,  1.50,  0.8,   false, {NO_MODE, NO_MODE}},        // ensemble
    {brass,          0.0,   0.0,    0.0,     0.6,  1.5,  0.06,  1.00,  0.5,   false, {NO_MODE, NO_MODE}},        // brass
    {reed,           0.0,   0.0,    0.0,     0.2,  1.5,  0.12,  2.00,  0.7,   false, {NO_MODE, NO_MODE}},        // reed
    {pipe,           0.0,   0.0,    0.0,     0.0,  1.8,  0.25,  1.20,  0.5,   false, {{2.0, 0.3, 1.0}, NO_MODE}},  // pipe
    {lead,           0.0,   0.0,    0.0,     0.0,  0.2,  0.0,   1.00,  0.0,   false, {NO_MODE, NO_MODE}},        // synth lead
    {pad,            0.0,   0.0,    0.0,     0.5,  2.8,  0.0,   1.00,  0.0,   false, {NO_MODE, NO_MODE}},        // synth pad
    {effects,        0.0,   0.0,    0.0,     0.0,  2.0,  0.0,   1.00,  0.0,   false, {{2.4, 0.3, 1.5}, NO_MODE}},  // synth effects
    {nullptr,        0.07,  0.9,    0.002,   0.0,  0.0,  0.20,  0.10,  0.4,   false, {NO_MODE, NO_MODE}},        // ethnic
    {percussive,     0.0,   0.0,    0.0,     0.0,  0.0,  0.30,  0.10,  0.3,   false, {{1.5, 0.3, 1.0}, NO_MODE}},  // percussive
    {sound_effects,  0.0,   0.0,    0.0,     0.0,  1.0,  0.30,  2.00,  0.3,   true,  {NO_MODE, NO_MODE}},        // sound effects
};
// clang-format on

// The drum kit's register, as the synth runs it (synth/voice.cpp): fifteen
// bits, the sum of the two lowest shifted in at the top.
class Register {
public:
    // +1 or -1, then a step.
    double next() {
        const double value = (state_ & 1u) != 0 ? 1.0 : -1.0;
        state_ = static_cast<std::uint16_t>((state_ >> 1) | (((state_ ^ (state_ >> 1)) & 1u) << 14));
        return value;
    }
    // A share of a turn, 0 to 1, from fifteen steps.
    double fraction() {
        double f = 0.0;
        for (int bit = 0; bit < 15; ++bit) {
            f = f * 2.0 + (next() > 0.0 ? 1.0 : 0.0);
        }
        return f / 32768.0;
    }

private:
    std::uint16_t state_ = synth::NOISE_SEED;
};

// Rises smoothly from 0 at x <= 0 to 1 at x >= 1.
double smoothstep(double x) {
    const double u = std::clamp(x, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// A family's harmonics: amplitude and phase of each, 1 to MOST_HARMONICS.
struct Harmonics {
    std::vector<double> amplitude = std::vector<double>(MOST_HARMONICS + 1, 0.0);
    std::vector<double> phase = std::vector<double>(MOST_HARMONICS + 1, 0.0);
};

// A string's partial h as plucked, before it loses anything.
double plucked(const Recipe& r, int h) { return std::sin(PI * h * r.pluck) / std::pow(h, r.rolloff); }

// The sustain's harmonics: the formula's, or the string's at the hand-off.
Harmonics sustain_harmonics(const Recipe& r) {
    Harmonics out;
    Register scatter;
    for (int h = 1; h <= MOST_HARMONICS; ++h) {
        out.amplitude[h] = r.spectrum != nullptr ? r.spectrum(h)
                                                 : plucked(r, h) * std::exp(-r.damping * h * h * ATTACK_CYCLES);
        if (r.scattered) {
            out.phase[h] = 2.0 * PI * scatter.fraction();
        }
    }
    return out;
}

// The sustain wave at `t` cycles, with the harmonics up to `most`.
double wave(const Harmonics& harmonics, int most, double t) {
    double sum = 0.0;
    for (int h = 1; h <= most; ++h) {
        sum += harmonics.amplitude[h] * std::sin(2.0 * PI * h * t + harmonics.phase[h]);
    }
    return sum;
}

// The onset's tone at `t` cycles before the scale. A string's partials fall
// to the sustain's by the hand-off, at t = ATTACK_CYCLES, as they go on
// falling after it; the other recipes brighten and rise to the sustain's
// wave by the start of the last cycle, so that the cycle before the
// hand-off is the sustain's own.
double onset_tone(const Recipe& r, const Harmonics& harmonics, double t) {
    const double to_go = ATTACK_CYCLES - t;                       // cycles to the hand-off
    const double to_steady = std::max(0.0, STEADY - t) / STEADY;  // share of the way to the last cycle
    double sum = 0.0;
    for (int h = 1; h <= MOST_HARMONICS; ++h) {
        double amplitude = harmonics.amplitude[h];
        if (r.spectrum == nullptr) {
            amplitude *= std::exp(r.damping * h * h * to_go);
        } else {
            amplitude *= std::exp(-r.darkness * (h - 1) * to_steady);
        }
        sum += amplitude * std::sin(2.0 * PI * h * t + harmonics.phase[h]);
    }
    return sum * (r.rise_cycles > 0.0 ? smoothstep(t / std::min(r.rise_cycles, STEADY)) : 1.0);
}

// A family's tables: its attack, then its cycles band by band.
struct FamilyTables {
    std::vector<int> attack;
    std::vector<int> cycles;
};

int quantised(double x) { return static_cast<int>(std::lround(x)); }

bool make_family(int f, FamilyTables& out) {
    const Recipe& r = RECIPES[f];
    const Harmonics harmonics = sustain_harmonics(r);
    // One scale for every band: the fullest cycle peaks at 127.
    double peak = 0.0;
    for (int b = 0; b < synth::BANDS; ++b) {
        for (std::uint32_t k = 0; k < tables::cycle_length; ++k) {
            peak = std::max(peak, std::abs(wave(harmonics, synth::band_harmonics(b),
                                                static_cast<double>(k) / tables::cycle_length)));
        }
    }
    for (int k = 0; k < CYCLE; ++k) {
        peak = std::max(peak, std::abs(wave(harmonics, MOST_HARMONICS, static_cast<double>(k) / CYCLE)));
    }
    const double scale = synth::PEAK_AMPLITUDE / peak;
    for (int b = 0; b < synth::BANDS; ++b) {
        for (std::uint32_t k = 0; k <= tables::cycle_length; ++k) {
            const double t = static_cast<double>(k % tables::cycle_length) / tables::cycle_length;
            out.cycles.push_back(quantised(scale * wave(harmonics, synth::band_harmonics(b), t)));
        }
    }
    const double level = std::exp(synth::db_exponent(synth::FAMILY_MODELS[f].handoff_db));
    Register noise;
    double smoothed = 0.0;
    double loudest = 0.0;
    for (int k = 0; k < ATTACK_CYCLES * CYCLE; ++k) {
        const double t = static_cast<double>(k) / CYCLE;
        const double fade = 1.0 - smoothstep(t - (STEADY - 1.0));
        smoothed += (1.0 - r.noise_smooth) * (noise.next() - smoothed);
        double extra = r.noise_level * (1.0 - std::exp(-t / 0.02)) * std::exp(-t / r.noise_cycles) * smoothed;
        for (const Mode& m : r.modes) {
            extra += m.level * std::exp(-t / m.decay_cycles) * std::sin(2.0 * PI * m.ratio * t);
        }
        const double x = level * (scale * onset_tone(r, harmonics, t) + synth::PEAK_AMPLITUDE * extra * fade);
        loudest = std::max(loudest, std::abs(x));
        out.attack.push_back(quantised(x));
    }
    if (loudest > synth::PEAK_AMPLITUDE + 0.5) {
        std::fprintf(stderr,
                     "make_instruments: the %s attack peaks at %.1f, past 127 at its hand-off level of %.1f dB: "
                     "lower the level by %.1f dB\n",
                     synth::FAMILY_MODELS[f].name, loudest, synth::FAMILY_MODELS[f].handoff_db,
                     20.0 * std::log10(loudest / synth::PEAK_AMPLITUDE));
        return false;
    }
    return true;
}

// The drum kit's tone cycles: a sine, and odd harmonics 1 to 7 at 1/h.
std::vector<int> drum_cycles() {
    std::vector<int> out;
    const auto add = [&out](double (*shape)(double), double scale) {
        for (std::uint32_t k = 0; k <= tables::cycle_length; ++k) {
            out.push_back(
                quantised(scale * shape(static_cast<double>(k % tables::cycle_length) / tables::cycle_length)));
        }
    };
    add([](double t) { return std::sin(2.0 * PI * t); }, synth::PEAK_AMPLITUDE);
    const auto square = [](double t) {
        double sum = 0.0;
        for (int h = 1; h <= 7; h += 2) sum += std::sin(2.0 * PI * h * t) / h;
        return sum;
    };
    double peak = 0.0;
    for (std::uint32_t k = 0; k < tables::cycle_length; ++k) {
        peak = std::max(peak, std::abs(square(static_cast<double>(k) / tables::cycle_length)));
    }
    add(square, synth::PEAK_AMPLITUDE / peak);
    return out;
}

}  // namespace

int main() {
    std::vector<int> attacks;
    std::vector<int> cycles;
    bool fits = true;
    for (int f = 0; f < synth::FAMILIES; ++f) {
        FamilyTables family;
        fits = make_family(f, family) && fits;
        attacks.insert(attacks.end(), family.attack.begin(), family.attack.end());
        cycles.insert(cycles.end(), family.cycles.begin(), family.cycles.end());
    }
    if (!fits) {
        return 1;
    }
    const std::vector<int> drums = drum_cycles();
    cycles.insert(cycles.end(), drums.begin(), drums.end());
    SourceWriter out("tools/make_instruments", "data/instruments.h");
    out.table("std::int8_t", "family_attacks", "family_count * family_attack_length", attacks);
    out.table("std::int8_t", "cycles", "cycle_count * cycle_entries", cycles);
    return out.finish() ? 0 : 1;
}
