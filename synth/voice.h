// One voice: the rules by which a note sounds, said once for the oscillator
// bank and the expressive bank, and the instrument it plays, the data those
// rules read.
//
// A voice started on note `pitch` moves its phase by note_increment() every
// sample, before it reads (attack_sample()). While the phase is short of the
// end of the instrument's attack table, the voice reads the table at the
// truncated phase, without interpolation. In the sample the phase reaches
// the end, it hands off: the phase drops by the table's length, which keeps
// the overshoot, and the voice sounds its sustain there. The built-in
// sustain, Sustain::sine, is the sine at PEAK_AMPLITUDE; from the next
// sample on it is made by the sustain stage (synth/sustain_paths.h):
// sin(sustain_angle(phase)) x (exp(exponent) x PEAK_AMPLITUDE), one
// envelope position a sample, where the exponent is the instrument's
// envelope at the voice's position plus, in the expressive bank, the
// natural log of the note's level and, once the note is released, the
// release's fall (sustain_exponents(), released_exponents()). Where the
// envelope runs out, the oscillator bank's voice falls silent and the
// expressive bank's is released.
//
// An instrument is data, not code: its attack table, the shape of its
// sustain and its envelope; neither bank reads an attack or an envelope but
// through one. Under --instruments (synth/instruments.h) a family's
// sustain, Sustain::cycle, reads a single cycle of its own spectrum at the
// same phase, interpolated, its level multiplied by a factor of the
// family's envelope each sample (cycle_sample(), add_cycle_run()); no exp or
// sin is called per sample. A drum hit, Sustain::drum, has no attack: a tone
// whose pitch glides and a shift register's noise from its first sample
// (add_drum_run()). Every product there is one IEEE double operation in the
// order written, so every path makes the same samples.
#pragma once

#include <cmath>
#include <cstdint>

#include "data/instruments.h"
#include "synth/drum_kit.h"
#include "synth/pitch_table.h"
#include "synth/tuning.h"

namespace synth {

// What follows a voice's attack.
enum class Sustain : std::uint8_t {
    sine,   // the built-in sine under the envelope's exponents
    cycle,  // a family's single cycle under its note's envelope (synth/instruments.h)
    drum,   // a drum hit, with no attack (synth/drum_kit.h)
};

// What a voice plays. Nothing here is owned: the tables outlive the banks
// that read them.
struct Instrument {
    const std::int8_t* attack = nullptr;  // the attack table, attack_length samples
    std::uint32_t attack_length = 0;
    // Sustain::sine: the exponent of the sustain's amplitude at each
    // envelope position, one a sustain sample: envelope_length of them, the
    // last sounding one last.
    const double* envelope = nullptr;
    std::uint32_t envelope_length = 0;
    Sustain sustain = Sustain::sine;
    // Sustain::cycle: the cycle the sustain reads, CYCLE_SAMPLES + 1
    // samples (the last the first again), and the level it starts at, that
    // of the attack table's end.
    const std::int8_t* cycle = nullptr;
    double start_level = 1.0;
};

// A cycle's samples, a power of two, and how a phase indexes them: in
// 2^32ths of a cycle, its top CYCLE_BITS bits the sample, the rest the
// fraction of the way to the next one.
inline constexpr int CYCLE_BITS = 8;
inline constexpr std::uint32_t CYCLE_SAMPLES = 1u << CYCLE_BITS;
static_assert(CYCLE_SAMPLES == tables::cycle_length);
inline constexpr int CYCLE_FRACTION_BITS = 32 - CYCLE_BITS;
inline constexpr std::uint32_t CYCLE_FRACTION_MASK = (1u << CYCLE_FRACTION_BITS) - 1;
inline constexpr double CYCLE_FRACTION_UNIT = 1.0 / (1u << CYCLE_FRACTION_BITS);
// 2^32ths of a cycle in one wavetable sample of phase: a cycle is
// SUSTAIN_PERIOD of them.
inline constexpr double CYCLE_UNITS_PER_PHASE = 4294967296.0 / SUSTAIN_PERIOD;

// A phase or an increment in wavetable samples (at least 0) as a cycle's
// phase: whole cycles drop out, as they do from the sine.
inline std::uint32_t cycle_phase(double phase) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(phase * CYCLE_UNITS_PER_PHASE));
}

// The cycle at `phase`, interpolated between the two samples around it.
inline double cycle_sample(const std::int8_t* cycle, std::uint32_t phase) {
    const std::uint32_t at = phase >> CYCLE_FRACTION_BITS;
    const double fraction = static_cast<double>(phase & CYCLE_FRACTION_MASK) * CYCLE_FRACTION_UNIT;
    const double from = cycle[at];
    const double to = cycle[at + 1];
    return from + (to - from) * fraction;
}

// The phase increment of note `pitch` (at most MAX_PITCH): its pitch-table
// frequency an octave up divided by the wavetables' frequency at increment
// 1, the one the bank is tuned to (synth/tuning.h).
inline double note_increment(const PitchTable& pitches, int pitch, double wavetable_frequency) {
    return pitches.scale_table[pitch + OCTAVE_UP] / wavetable_frequency;
}

// One sample of a voice's attack, at full scale: moves `phase` by
// `increment`, then reads the attack table at the truncated phase or, once
// the phase has reached the table's end, hands off: the phase drops by the
// table's length, `handed_off` is set, and the sample is the sustain's at
// the overshoot: the sine's at PEAK_AMPLITUDE, or the cycle's at its start
// level.
inline double attack_sample(const Instrument& instrument, double& phase, double increment, bool& handed_off) {
    phase += increment;
    if (phase >= instrument.attack_length) {
        phase -= instrument.attack_length;
        handed_off = true;
        if (instrument.sustain == Sustain::cycle) {
            return cycle_sample(instrument.cycle, cycle_phase(phase)) * instrument.start_level;
        }
        return std::sin(sustain_angle(phase)) * PEAK_AMPLITUDE;
    }
    return instrument.attack[static_cast<std::uint32_t>(phase)];
}

// The built-in decay: over its length, sizeof_envelope_table samples, the
// exponent falls by DECAY_FALL / DECAY_DIVISOR, 10/3: a time constant of 0.3
// of the length, 0.45 s. Its last sounding position, 46874, is at 127 x
// e^(-10/3), about 4.5 (-29 dB).
inline constexpr double DECAY_FALL = -10.0;
inline constexpr double DECAY_DIVISOR = 3.0;
// The exponent at envelope position `position` of a decay `length` samples
// long: (position x -10.0) / (length x 3.0), in that order.
constexpr double envelope_exponent(std::uint32_t position, double length) {
    return (position * DECAY_FALL) / (length * DECAY_DIVISOR);
}

// The natural-log amplitude factor of `db` decibels.
double db_exponent(double db);

// MIDI's highest velocity, which sounds at the oscillator bank's loudness.
inline constexpr double FULL_VELOCITY = 127.0;
// A note of velocity v (1 to 127) sounds VELOCITY_CURVE_DB x log10(v / 127)
// dB from full scale: amplitude (v / 127)^2, so velocity 64 is 11.9 dB and
// velocity 32 24.0 dB below velocity 127.
inline constexpr double VELOCITY_CURVE_DB = 40.0;
double velocity_db(int velocity);

// A released note falls by RELEASE_DB in RELEASE_MS, exponentially, and is
// silent from there: at full scale its last sample is 127 x 10^(-60/20),
// 0.127, a sixty-third of the byte's step, so its end makes no click.
inline constexpr double RELEASE_MS = 50.0;
inline constexpr double RELEASE_DB = 60.0;
// The release's length in samples, 1563.
inline constexpr std::uint32_t RELEASE_SAMPLES = static_cast<std::uint32_t>(SAMPLE_RATE * RELEASE_MS / 1000.0 +
                                                                            0.999999);
// The release's exponent step a sample: `age` samples into its release a
// voice's amplitude is its level times exp(release_step() x age).
double release_step();

// No note of the built-in instrument sounds longer than this unless a pitch
// bend lowers it during its attack: unbent, the lowest note's attack lasts
// 0.44 s (0.45 s in tune), its decay 1.5 s and its release 0.05 s. A bend
// down by b semitones stretches what is left of the attack by 2^(b / 12),
// and bend ranges reach 128 semitones, so a bent note has no such bound,
// nor has a held note of a family that holds. The conversion lets the
// note-offs and pedal lifts within this of the last note-on extend a
// piece's end (midi/convert.cpp), as it always has; the player then plays
// on to where the last sound has ended, if that is later
// (player/player.h).
inline constexpr double LONGEST_NOTE_SECONDS = 2.0;

// The sustain samples whose exponents are worked out at a time: at most
// this many go to one call of sustain_exponents() or released_exponents().
inline constexpr int SUSTAIN_RUN = 256;

// The exponents of `count` sustain samples of a voice that is not released,
// from envelope position `position` on, all within the envelope:
// into[k] = envelope[position + k] + log_level, `log_level` the natural log
// of the voice's level.
void sustain_exponents(const Instrument& instrument, std::uint32_t position, double log_level, int count, double* into);
// The same for a released voice: into[k] = envelope[position + k] + offset
// + ramp[k], with `offset` its level's log plus the release's fall so far
// (log_level + release_step() x age) and ramp[k] = release_step() x k, the
// fall since the run's first sample. Past the envelope's end its last
// exponent holds.
void released_exponents(const Instrument& instrument, std::uint32_t position, double offset, const double* ramp,
                        int count, double* into);

// Adds `count` samples of a cycle to out[0..count): before each sample the
// phase moves by `increment`; the sample is cycle_sample() x (level x
// gain), and the level is then multiplied by `ratio`. Returns the level
// after the last sample; `phase` is left after it.
double add_cycle_run(double* out, int count, const std::int8_t* cycle, std::uint32_t& phase, std::uint32_t increment,
                     double level, double ratio, double gain);

// A drum hit as it plays: its tone, noise and the samples it has left.
struct DrumState {
    const std::int8_t* cycle = nullptr;
    std::uint32_t tone_phase = 0;
    double tone_increment = 0.0;  // 2^32ths of a cycle a sample
    double tone_glide = 1.0;
    std::uint32_t glide_left = 0;
    double tone_level = 0.0;
    double tone_ratio = 1.0;
    std::uint64_t noise_clock = 0;  // 2^32ths of a register step
    std::uint64_t noise_step = 0;
    std::uint16_t noise = NOISE_SEED;  // the shift register
    double noise_last = 0.0;           // its last value, +1 or -1
    double highpass = 0.0;
    double noise_level = 0.0;
    double noise_ratio = 1.0;
    std::uint32_t left = 0;
};
// The state a hit starts in.
DrumState start_drum(const DrumHit& hit);
// Makes a hit that is choked fall 60 dB in `samples` samples, at `ratio` a
// sample, and end there.
void choke_drum(DrumState& drum, std::uint32_t samples, double ratio);
// Adds `count` samples of the hit (at most drum.left) to out[0..count),
// each (tone + noise) x gain: the tone the cycle at its phase, which moves
// by the truncated increment before each sample, times its level; the
// noise the register's value minus the high-pass share of the last one,
// times its level. After each sample the levels are multiplied by their
// ratios and, while the glide lasts, the increment by the glide; the noise
// register steps each time its clock passes a whole step: its new top bit
// (of fifteen) is the sum of its two lowest, modulo 2, as it shifts down.
void add_drum_run(double* out, int count, DrumState& drum, double gain);

}  // namespace synth
