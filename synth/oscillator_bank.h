// The synthesizer: the pitch table and sixteen oscillators, each playing a
// sampled attack that hands off, at the same phase, to a decaying sine.
#pragma once

#include <cstdint>

inline constexpr int OSC_COUNT = 16;
inline constexpr int SAMPLE_RATE = 31250;
inline constexpr double ENVELOPE_MS = 1500.0;
// The decay's length in samples, 46875 (1.5 s at 31250 a second), as
// start-up derives it: the capacity of the bank's table of envelope exponents.
inline constexpr auto ENVELOPE_SAMPLES = static_cast<std::uint32_t>(SAMPLE_RATE * ENVELOPE_MS / 1000.0);

// Frequencies in hertz of notes 0 to 143 on the equal-tempered scale with
// note 69 at 440 Hz. Each entry is made from its neighbour by one multiply
// (upward) or one divide (downward), so rounding accumulates along the table.
struct PitchTable {
    double facteur = 0.0;           // the semitone ratio, 2^(1/12)
    double scale_table[144] = {};   // entry 0 is never filled nor read

    void build();
};

// Sixteen oscillators held as parallel arrays indexed by oscillator number.
struct OscillatorBank {
    double increments[OSC_COUNT];
    double phase_accu[OSC_COUNT];
    std::uint32_t envelope_positions[OSC_COUNT];
    std::uint8_t sustaining[OSC_COUNT];
    std::uint8_t playing[OSC_COUNT];

    // Read by note-on and mix; set once at start-up.
    const PitchTable* pitch_table = nullptr;
    const std::int8_t* attack = nullptr;   // sizeof_wt samples
    float sustainfreq = 0.0f;
    double sizeof_envelope_table = 0.0;

    // The envelope of the sustain stage, the same for every note: at
    // position p its amplitude is exp(envelope_exponents[p]) * 127.0, with
    // envelope_exponents[p] = (p * -10.0) / (sizeof_envelope_table * 3.0).
    // Worked out once, by prepare_envelope(), for the positions below
    // envelope_end, the first at or past sizeof_envelope_table (at most
    // ENVELOPE_SAMPLES), where the note falls silent.
    double envelope_exponents[ENVELOPE_SAMPLES];
    std::uint32_t envelope_end = 0;

    // Fills the envelope from sizeof_envelope_table, once that is set.
    void prepare_envelope();
    // Silences every oscillator (all five arrays to zero).
    void reset();
    // Starts note `pitch` on oscillator `osc`, cutting off whatever it played.
    void note_on(std::uint8_t osc, std::uint16_t pitch);
    // Advances every sounding oscillator by one output sample and returns the
    // sum of their contributions, unscaled.
    double mix();
    // Mixes `count` successive samples at once: out[s] is what the (s+1)-th
    // call of mix() would have returned, to the bit.
    void mix_block(double* out, int count);
};
