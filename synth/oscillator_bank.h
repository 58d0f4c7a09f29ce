// The synthesizer: sixteen oscillators, each playing a sampled attack that
// hands off, at the same phase, to a decaying sine.
#pragma once

#include <cstdint>

#include "synth/pitch_table.h"
#include "synth/tuning.h"

namespace synth {

// Sixteen oscillators held as parallel arrays indexed by oscillator number.
struct OscillatorBank {
    double increments[OSC_COUNT];  // phase advance a sample, in wavetable samples
    // The read position: in the attack, the index into the attack table; in
    // the sustain, the position along the sine counted from the hand-off,
    // never wrapped.
    double phase_accu[OSC_COUNT];
    std::uint32_t envelope_positions[OSC_COUNT];  // decaying samples made so far
    std::uint8_t sustaining[OSC_COUNT];
    std::uint8_t playing[OSC_COUNT];

    // Set by start() and only read after it.
    PitchTable pitch_table;
    const std::int8_t* attack = nullptr;  // sizeof_wt samples
    float sustainfreq = 0.0f;             // the wavetables' frequency at increment 1: 38 Hz
    // What note_on() divides a note's frequency by: sustainfreq, as the
    // double the division promotes it to, unless tune() sets another.
    double wavetable_frequency = 0.0;
    double sizeof_envelope_table = 0.0;  // the decay's length in samples, 46875.0
    // At position p the sustain's amplitude is exp(envelope_exponents[p]) x
    // 127.0, with envelope_exponents[p] = (p x -10.0) / (sizeof_envelope_table
    // x 3.0): a time constant of 0.3 of the decay, 0.45 s. The last
    // sounding position, 46874, is at 127 x e^(-10/3), about 4.5 (-29 dB),
    // and the note is cut there. The exponents are the same for every note,
    // so they are worked out once; exp itself is still called every sample.
    double envelope_exponents[ENVELOPE_SAMPLES];

    // Builds the pitch table, works out the decay length, the envelope and
    // the wavetables' frequency, and silences every oscillator. `attack` is
    // the attack wavetable, sizeof_wt samples.
    void start(const std::int8_t* attack_table);
    // Silences every oscillator (all five arrays to zero).
    void reset();
    // Starts note `pitch` (at most MAX_PITCH) on oscillator `osc`, cutting
    // off whatever it played.
    void note_on(std::uint8_t osc, std::uint16_t pitch);
    // Takes `frequency` as the wavetables' frequency at increment 1 for the
    // notes started from now on; IN_TUNE_FREQUENCY puts them in tune.
    void tune(double frequency) { wavetable_frequency = frequency; }
    // Advances every sounding oscillator by one output sample and returns the
    // sum of their contributions, unscaled.
    double mix();
    // Mixes `count` successive samples at once: out[s] is what the (s+1)-th
    // call of mix() would have returned, to the bit.
    void mix_block(double* out, int count);
};

}  // namespace synth
