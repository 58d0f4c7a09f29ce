// The instruments of --instruments: one for each General MIDI program
// family, each the synth's own kind of voice (synth/voice.h) with data of
// its own: an 8-bit attack table read at a speed set by the note, handed
// over at the same phase to a sustain that reads a single cycle of the
// family's spectrum, under an envelope of the family's shape. The models
// below are the part of each family's design the synth plays from; the
// tables come from tools/make_instruments, which reads the same models.
// The drum kit is in synth/drum_kit.h.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "data/instruments.h"
#include "synth/drum_kit.h"
#include "synth/pitch_table.h"
#include "synth/tuning.h"
#include "synth/voice.h"

namespace synth {

// General MIDI's programs, eight to a family.
inline constexpr int PROGRAMS = 128;
inline constexpr int FAMILY_PROGRAMS = 8;
inline constexpr int FAMILIES = static_cast<int>(tables::family_count);
static_assert(FAMILIES * FAMILY_PROGRAMS == PROGRAMS);
constexpr int family_of(int program) { return program / FAMILY_PROGRAMS; }

// How a family's note goes on from its hand-off, in decibels from its
// sustain cycle at full scale. From the hand-off, at `handoff_db` (where the
// attack table ends), the level moves to `onset_db` over `onset_ms`; then a
// holding family stays there while the key is down, and a decaying one
// falls by `decay_db_per_second` (at middle C; a note of frequency f falls
// (f / middle C)^decay_tracking times as fast) until DECAYED_DB, where it
// is silent. After the note-off every family falls 60 dB (RELEASE_DB) in
// `release_ms` and is silent. `level_db` sets the family's loudness beside
// the others.
struct FamilyModel {
    const char* name;
    bool holds;
    double handoff_db;
    double onset_db;
    double onset_ms;
    double decay_db_per_second;
    double decay_tracking;
    double release_ms;
    double level_db;
};

// clang-format off
inline constexpr FamilyModel FAMILY_MODELS[FAMILIES] = {
    // name                  holds   handoff  onset   onset ms  dB/s   tracking  release ms  level
    {"piano",                 false,   -4.0,  -10.0,   300.0,   5.0,    0.5,     120.0,      8.0},
    {"chromatic percussion",  false,   -4.0,  -10.0,    80.0,   9.0,    0.6,     200.0,      8.0},
    {"organ",                 true,    -1.0,   -1.0,     0.0,   0.0,    0.0,      60.0,      1.0},
    {"guitar",                false,   -4.5,   -8.0,   120.0,   4.0,    0.5,      90.0,      8.0},
    {"bass",                  false,   -3.5,   -6.0,   150.0,   3.0,    0.4,      70.0,      4.0},
    {"strings",               true,   -10.0,   -1.0,   140.0,   0.0,    0.0,     160.0,     -1.0},
    {"ensemble",              true,   -14.0,   -2.0,   260.0,   0.0,    0.0,     300.0,     -0.5},
    {"brass",                 true,    -6.0,    0.0,    70.0,   0.0,    0.0,      90.0,      4.5},
    {"reed",                  true,    -7.0,   -1.0,    60.0,   0.0,    0.0,      70.0,     -1.0},
    {"pipe",                  true,    -5.0,    0.0,    90.0,   0.0,    0.0,     100.0,     -3.0},
    {"synth lead",            true,    -1.0,   -1.0,     0.0,   0.0,    0.0,      50.0,      0.0},
    {"synth pad",             true,   -18.0,   -1.0,   450.0,   0.0,    0.0,     500.0,      0.0},
    {"synth effects",         true,    -8.0,   -1.0,   220.0,   0.0,    0.0,     400.0,     -1.0},
    {"ethnic",                false,   -7.0,  -10.0,    90.0,   6.0,    0.5,     110.0,     13.0},
    {"percussive",            false,   -3.0,  -12.0,    50.0,  14.0,    0.5,      80.0,     12.0},
    {"sound effects",         true,    -8.0,   -2.0,   120.0,   0.0,    0.0,     250.0,      5.0},
};
// clang-format on

// A decaying family's note is silent once it has fallen this far from its
// sustain cycle at full scale: 127 x 10^(-48/20), half of one unit of the
// mix, a sixteenth of a byte's step.
inline constexpr double DECAYED_DB = -48.0;
// Middle C, the note a family's decay rate is given at.
inline constexpr int MIDDLE_C = 60;

// Samples of a family's attack table (its sustain cycle's, CYCLE_SAMPLES,
// are in synth/voice.h).
inline constexpr std::uint32_t FAMILY_ATTACK_LENGTH = tables::family_attack_length;
// The bands of notes a family keeps a cycle for: band b plays the notes
// whose sustain sounds at most BAND_TOP_HZ[b], the last any note above.
// Band b's cycle holds the harmonics up to HARMONIC_LIMIT_HZ at its top
// note (band_harmonics()), so that no harmonic of a note played unbent
// folds back past half the sample rate.
inline constexpr int BANDS = static_cast<int>(tables::cycle_bands);
inline constexpr double BAND_TOP_HZ[BANDS - 1] = {200.0, 400.0, 800.0, 1600.0, 3200.0};
inline constexpr double HARMONIC_LIMIT_HZ = 14000.0;
// The harmonics band b's cycles hold: 70, 35, 17, 8, 4, and the fundamental
// alone for the top band.
constexpr int band_harmonics(int band) {
    return band < BANDS - 1 ? static_cast<int>(HARMONIC_LIMIT_HZ / BAND_TOP_HZ[band]) : 1;
}
static_assert(band_harmonics(0) < static_cast<int>(CYCLE_SAMPLES / 2),
              "the cycle must hold the lowest band's harmonics");
// The band of a note whose phase increment is `increment`: its sustain
// sounds at SAMPLE_RATE x increment / SUSTAIN_PERIOD hertz.
int band_of(double increment);

// A family's envelope for one note, in samples and in the factor the level
// is multiplied by each sample: from the hand-off's `start_level`,
// `onset_samples` at `onset_ratio`, then `decay_samples` at `decay_ratio`
// (HOLDS: until the note-off); released, `release_samples` at
// `release_ratio`, whose natural log is `release_step`.
struct NoteShape {
    static constexpr std::uint32_t HOLDS = std::numeric_limits<std::uint32_t>::max();
    double start_level = 1.0;
    std::uint32_t onset_samples = 0;
    double onset_ratio = 1.0;
    std::uint32_t decay_samples = HOLDS;
    double decay_ratio = 1.0;
    std::uint32_t release_samples = 0;
    double release_ratio = 1.0;
    double release_step = 0.0;
};

// Every family's instruments and envelopes and the drum kit's hits, worked
// out once from the models and the generated tables; the banks borrow them.
class InstrumentSet {
public:
    // Uses `pitches` for the frequencies the decays track.
    explicit InstrumentSet(const PitchTable& pitches);

    // Family `family`'s instrument for the notes of band `band`.
    const Instrument& instrument(int family, int band) const {
        return instruments_[static_cast<std::size_t>(family * BANDS + band)];
    }
    // Its envelope for note `pitch` (at most MAX_PITCH).
    const NoteShape& shape(int family, int pitch) const {
        return shapes_[static_cast<std::size_t>(family * (MAX_PITCH + 1) + pitch)];
    }
    // The natural log of its level.
    double log_level(int family) const { return log_levels_[static_cast<std::size_t>(family)]; }
    // The instrument every drum hit plays, and the hit of key `key`.
    const Instrument& drums() const { return drums_; }
    const DrumHit& hit(int key) const { return hits_[static_cast<std::size_t>(key)]; }

private:
    std::vector<Instrument> instruments_;
    std::vector<NoteShape> shapes_;
    std::vector<double> log_levels_;
    Instrument drums_;
    std::vector<DrumHit> hits_;
};

}  // namespace synth
