// The synthesizer's fixed quantities: its sample rate, its oscillators, the
// length of a note's decay and the frequency its wavetables sound at, each
// with what follows from it.
#pragma once

#include <cstdint>

#include "data/wavetables.h"

namespace synth {

// Output samples a second.
inline constexpr int SAMPLE_RATE = 31250;
// Oscillators, each sounding one note at a time.
inline constexpr int OSC_COUNT = 16;
// Length of the sustain stage's decay in milliseconds.
inline constexpr double ENVELOPE_MS = 1500.0;
// The double nearest to pi.
inline constexpr double PI = 3.141592653589793;
// The sustain sine's period in wavetable samples: one period of it is the
// sustain wavetable, whose length this is.
inline constexpr double SUSTAIN_PERIOD = tables::sizeof_wt_sustain;

// The argument of the sustain sine at `phase`, counted in wavetable samples
// from the hand-off: (2 x phase) x pi / 804, in that order. The bank, its
// tests and its benchmarks all take the angle from here.
constexpr double sustain_angle(double phase) { return (phase + phase) * PI / SUSTAIN_PERIOD; }

// The decay's length in output samples, `sizeof_envelope_table`: 31250.0 x
// 1500.0, then / 1000.0, as doubles in that order. Each step is exact here
// (46875.0), and keeping the order keeps the value the same on every build
// should the rate or the length change to ones that round.
constexpr double envelope_length() {
    double size = SAMPLE_RATE;
    size *= ENVELOPE_MS;
    size /= 1000.0;
    return size;
}

// Envelope positions that sound, those below the decay's length: 46875.
inline constexpr std::uint32_t ENVELOPE_SAMPLES = [] {
    const auto whole = static_cast<std::uint32_t>(envelope_length());
    return whole < envelope_length() ? whole + 1 : whole;
}();

// The sustain sine's amplitude at full scale, 127: the reach of an 8-bit
// sample either side of silence, the attack table's as well.
inline constexpr double PEAK_AMPLITUDE = 127.0;

// The wavetables' frequency at phase increment 1 is what a note's frequency
// is divided by to give its increment. Played as built, it is `sustainfreq`:
// 31250 / 804 in unsigned integer division, 38 rather than 38.87, so that a
// note's sustain sine runs at 31250 x increment / 804 Hz, 1.0228 times (39.1
// cents above) the frequency looked up, and every note sounds 39.1 cents
// sharp of equal temperament at A = 440 Hz (the oscillator bank's start()
// works it out). IN_TUNE_WAVETABLE_FREQUENCY is its true value, 31250 / 804 =
// 38.868 Hz, as a double: with it a note's sustain sounds at its
// pitch-table frequency itself. A double because the increment is worked
// out in double anyway; as a float (38.86816025) every note would sound
// 0.00005 cents flat.
inline constexpr double IN_TUNE_WAVETABLE_FREQUENCY = static_cast<double>(SAMPLE_RATE) / tables::sizeof_wt_sustain;

}  // namespace synth
