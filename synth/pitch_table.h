// The pitch table: the frequency of every note the bank can sound.
#pragma once

namespace synth {

// Entries of the table: notes 0 to 143.
inline constexpr int PITCH_TABLE_SIZE = 144;
// The bank sounds note n from entry n + OCTAVE_UP, one octave above it.
inline constexpr int OCTAVE_UP = 12;
// The highest note number the bank can sound: its entry is the table's last.
inline constexpr int MAX_PITCH = PITCH_TABLE_SIZE - 1 - OCTAVE_UP;

// Frequencies in hertz on the equal-tempered scale with note 69 at 440 Hz.
// Each entry is made from its neighbour by one multiply (upward from entry
// 9, 13.75 Hz) or one divide (downward), so rounding accumulates along the
// table: entry 69 is 18 units in the last place above 440, entry 81 20 above
// 880.
struct PitchTable {
    double facteur = 0.0;                       // the semitone ratio, 2^(1/12)
    double scale_table[PITCH_TABLE_SIZE] = {};  // entry 0 is never filled nor read

    void build();
};

}  // namespace synth
