// The attack wavetable's design targets: what tools/make_attack shapes the
// table to, and what tests/attack_table_test checks the compiled table
// against. The tool fails rather than write a table that misses them.
#pragma once

#include <cmath>
#include <cstdlib>

#include "data/wavetables.h"
#include "synth/tuning.h"

namespace attack_targets {

// Samples of the attack table.
inline constexpr int LENGTH = static_cast<int>(tables::sizeof_wt);
// The stretches whose extremes are set: one period of the sustain sine each.
inline constexpr int STRETCH = static_cast<int>(tables::sizeof_wt_sustain);
inline constexpr int STRETCHES = (LENGTH + STRETCH - 1) / STRETCH;

// The first sample that sounds: the click that starts the table. Every
// sample before it is 0.
inline constexpr int FIRST_SOUND = 31;

// The magnitude the table first reaches at an index: the knock's dip reaches
// 20, the release's fall into the first trough 50, the fall into the second
// trough 100.
struct FirstReach {
    int index;
    int magnitude;
};
inline constexpr FirstReach FIRST_REACHES[] = {{420, 20}, {851, 50}, {1559, 100}};

// Index of the first of a table's LENGTH samples whose magnitude is at least
// `magnitude`; LENGTH when none is.
template <class Table>
int first_reach(const Table& table, int magnitude) {
    for (int k = 0; k < LENGTH; ++k) {
        if (std::abs(table[k]) >= magnitude) {
            return k;
        }
    }
    return LENGTH;
}

// The highest and lowest sample of each stretch. Six troughs of the string
// fall in the seven stretches from 804 on, so the lowest samples of the
// stretches from 1608 and 2412 are their first ones, on the rise out of the
// trough just before. The last stretch, 270 samples of the sine's trough,
// rises above zero nowhere: its highest sample, -1, is the table's last, and
// is left to the quantiser, which gives it.
struct StretchTarget {
    bool highest_pinned;  // whether the conforming stage pins `highest`
    int highest;
    int lowest;
};
inline constexpr StretchTarget STRETCH_TARGETS[STRETCHES] = {{true, 29, -20},   {true, 90, -125},  {true, 93, -115},
                                                             {true, 109, -113}, {true, 113, -105}, {true, 116, -114},
                                                             {true, 126, -121}, {false, -1, -127}};

// The last TAIL samples meet the sustain sine from at or just above it: each
// is the sine rounded up from at most TAIL_BELOW_SINE below it, plus at most
// TAIL_EXCESS_LIMIT of whatever the tone still has above the sine.
inline constexpr int TAIL = 100;
inline constexpr double TAIL_BELOW_SINE = 0.031;
inline constexpr double TAIL_EXCESS_LIMIT = 2.3;

// The sustain sine the table hands off to, at table index k: the table's end
// is its phase 0, 127 x sin(2 pi (k - 5898) / 804), the angle taken from
// synth::sustain_angle.
inline double sustain_sine(double k) { return synth::PEAK_AMPLITUDE * std::sin(synth::sustain_angle(k - LENGTH)); }

}  // namespace attack_targets
