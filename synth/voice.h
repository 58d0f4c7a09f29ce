// One voice: the rules by which a note sounds, said once for the oscillator
// bank and the expressive bank, and the instrument it plays, the data those
// rules read.
//
// A voice started on note `pitch` moves its phase by note_increment() every
// sample, before it reads (attack_sample()). While the phase is short of the
// end of the instrument's attack table, the voice reads the table at the
// truncated phase, without interpolation. In the sample the phase reaches
// the end, it hands off: the phase drops by the table's length, which keeps
// the overshoot, and the voice sounds the sustain sine there at
// PEAK_AMPLITUDE. From the next sample on it is in its sustain, made by the
// sustain stage (synth/sustain_paths.h): sin(sustain_angle(phase)) x
// (exp(exponent) x PEAK_AMPLITUDE), one envelope position a sample, where the
// exponent is the instrument's envelope at the voice's position plus, in the
// expressive bank, the natural log of the note's velocity level and, once
// the note is released, the release's fall (sustain_exponents(),
// released_exponents()). Where the envelope runs out, the oscillator bank's
// voice falls silent and the expressive bank's is released.
//
// An instrument is data, not code: its attack table and its envelope. A
// voice with another 8-bit attack and another decay is another Instrument
// handed to the same loops; neither bank reads an attack or an envelope but
// through one. What every instrument shares today is the sustain's shape, the
// one sine of sustain_angle(), and what follows the envelope's end; an
// instrument that holds while its key is down would be one whose envelope's
// last exponent holds until the note-off, where today's note is released.
#pragma once

#include <cmath>
#include <cstdint>

#include "synth/pitch_table.h"
#include "synth/tuning.h"

namespace synth {

// What a voice plays. Nothing here is owned: the tables outlive the banks
// that read them.
struct Instrument {
    const std::int8_t* attack = nullptr;  // the attack table, attack_length samples
    std::uint32_t attack_length = 0;
    // The exponent of the sustain's amplitude at each envelope position, one
    // a sustain sample: envelope_length of them, the last sounding one last.
    const double* envelope = nullptr;
    std::uint32_t envelope_length = 0;
};

// The phase increment of note `pitch` (at most MAX_PITCH): its pitch-table
// frequency an octave up divided by the wavetables' frequency at increment
// 1, the one the bank is tuned to (synth/tuning.h).
inline double note_increment(const PitchTable& pitches, int pitch, double wavetable_frequency) {
    return pitches.scale_table[pitch + OCTAVE_UP] / wavetable_frequency;
}

// One sample of a voice's attack, at full scale: moves `phase` by
// `increment`, then reads the attack table at the truncated phase or, once
// the phase has reached the table's end, hands off: the phase drops by the
// table's length, `handed_off` is set, and the sample is the sustain sine's
// at the overshoot, at PEAK_AMPLITUDE.
inline double attack_sample(const Instrument& instrument, double& phase, double increment, bool& handed_off) {
    phase += increment;
    if (phase >= instrument.attack_length) {
        phase -= instrument.attack_length;
        handed_off = true;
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

// No note sounds longer than this unless a pitch bend lowers it during its
// attack: unbent, the lowest note's attack lasts 0.44 s (0.45 s in tune),
// its decay 1.5 s and its release 0.05 s. A bend down by b semitones
// stretches what is left of the attack by 2^(b / 12), and bend ranges reach
// 128 semitones, so a bent note has no such bound. The conversion lets the
// note-offs and pedal lifts within this of the last note-on extend a
// piece's end (midi/convert.cpp); one that ends a bent note later does not.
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

}  // namespace synth
