// The synthesizer: sixteen oscillators, each playing a sampled attack that
// hands off, at the same phase, to a decaying sine (synth/voice.h), and the
// tables every voice reads: the pitch table and the envelope.
#pragma once

#include <cstdint>

#include "synth/pitch_table.h"
#include "synth/tuning.h"
#include "synth/voice.h"

namespace synth {

// What the oscillators are playing: every one of the bank's next samples
// depends on this and on the tables start() and tune() set, nothing else.
struct OscillatorState {
    double increments[OSC_COUNT];
    double phase_accu[OSC_COUNT];
    std::uint32_t envelope_positions[OSC_COUNT];
    std::uint8_t sustaining[OSC_COUNT];
    std::uint8_t playing[OSC_COUNT];
};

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
    // The wavetables' frequency at increment 1 as built (synth/tuning.h):
    // 31250 / 804 in unsigned integer division, 38.0.
    float sustainfreq = 0.0f;
    // The one note_on() divides a note's frequency by: sustainfreq, as the
    // double the division promotes it to, unless tune() sets another.
    double wavetable_frequency = 0.0;
    double sizeof_envelope_table = 0.0;  // the decay's length in samples, 46875.0
    // envelope_exponents[p] = envelope_exponent(p, sizeof_envelope_table):
    // the sustain's amplitude at position p is exp(envelope_exponents[p]) x
    // PEAK_AMPLITUDE. The exponents are the same for every note, so they are
    // worked out once; exp itself is still called every sample.
    double envelope_exponents[ENVELOPE_SAMPLES];

    // Builds the pitch table, works out the decay length, the envelope and
    // the wavetables' frequency, and silences every oscillator. `attack` is
    // the attack wavetable, sizeof_wt samples.
    void start(const std::int8_t* attack_table);
    // Silences every oscillator (all five arrays to zero).
    void reset();
    // The five arrays, and the same set back: the bank then plays on as it
    // did from there.
    OscillatorState state() const;
    void restore(const OscillatorState& state);
    // Starts note `pitch` (at most MAX_PITCH) on oscillator `osc`, cutting
    // off whatever it played.
    void note_on(std::uint8_t osc, std::uint16_t pitch);
    // Takes `frequency` as the wavetables' frequency at increment 1 for the
    // notes started from now on; IN_TUNE_WAVETABLE_FREQUENCY puts them in
    // tune.
    void tune(double frequency) { wavetable_frequency = frequency; }
    // The instrument every oscillator plays, once started: the attack table
    // and the envelope, for this bank and any other that plays the same.
    Instrument instrument() const { return {attack, tables::sizeof_wt, envelope_exponents, ENVELOPE_SAMPLES}; }
    // Advances every sounding oscillator by one output sample and returns the
    // sum of their contributions, unscaled.
    double mix();
    // Mixes `count` successive samples at once: out[s] is what the (s+1)-th
    // call of mix() would have returned, to the bit.
    void mix_block(double* out, int count);
};

}  // namespace synth
