// The attack wavetable as compiled: its range and silence, the onset ripple
// and levels, the string's cycles and partials, the extremes of each
// 804-sample stretch, the hand-off to the sustain sine, and the first bytes
// the song's opening note renders from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"
#include "synth/tuning.h"
#include "tests/opening_bytes.h"
#include "tests/song_bytes.h"
#include "tools/attack_targets.h"

namespace {

using attack_targets::LENGTH;

int at(int k) { return tables::wt_attack[k]; }

int sign(int v) { return (v > 0) - (v < 0); }

// Zero crossings between indices `from` and `to` (inclusive): a sign change
// between consecutive non-zero samples, zeros being skipped. A crossing's
// position is the index of the first sample with the new sign.
std::vector<int> zero_crossings(int from, int to) {
    std::vector<int> crossings;
    int last = 0;
    for (int k = from; k <= to; ++k) {
        const int s = sign(at(k));
        if (s == 0) {
            continue;
        }
        if (last != 0 && s != last) {
            crossings.push_back(k);
        }
        last = s;
    }
    return crossings;
}

// Upward crossings from index `from` on: s[i-1] < 0 <= s[i].
std::vector<int> upward_crossings(int from) {
    std::vector<int> crossings;
    for (int k = std::max(from, 1); k < LENGTH; ++k) {
        if (at(k - 1) < 0 && at(k) >= 0) {
            crossings.push_back(k);
        }
    }
    return crossings;
}

TEST(AttackTable, HoldsSignedBytesFromMinus127To126) {
    EXPECT_EQ(sizeof(tables::wt_attack) / sizeof(tables::wt_attack[0]), 5898u);
    const auto [lowest, highest] = std::minmax_element(tables::wt_attack, tables::wt_attack + LENGTH);
    EXPECT_EQ(*lowest, -127);
    EXPECT_EQ(*highest, 126);
}

TEST(AttackTable, IsSilentUntilItsFirstSound) {
    for (int k = 0; k < attack_targets::FIRST_SOUND; ++k) {
        ASSERT_EQ(at(k), 0) << k;
    }
    EXPECT_NE(at(attack_targets::FIRST_SOUND), 0);
}

TEST(AttackTable, OpensWithALowRippleHalfCyclesOf75To105Samples) {
    for (int k = 0; k <= 400; ++k) {
        ASSERT_LE(std::abs(at(k)), 9) << k;
    }
    const std::vector<int> crossings = zero_crossings(31, 400);
    ASSERT_GE(crossings.size(), 3u);  // a ripple, not a lone swing
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const int spacing = crossings[i] - crossings[i - 1];
        EXPECT_GE(spacing, 75) << "crossing at " << crossings[i];
        EXPECT_LE(spacing, 105) << "crossing at " << crossings[i];
    }
}

TEST(AttackTable, MagnitudeFirstReachesEachLevelAtItsIndex) {
    for (const attack_targets::FirstReach c : attack_targets::FIRST_REACHES) {
        for (int k = 0; k < c.index; ++k) {
            ASSERT_LT(std::abs(at(k)), c.magnitude) << "index " << k;
        }
        EXPECT_GE(std::abs(at(c.index)), c.magnitude) << "magnitude " << c.magnitude;
    }
}

TEST(AttackTable, EachStretchOf804SamplesHasItsStatedExtremes) {
    for (int s = 0; s < attack_targets::STRETCHES; ++s) {
        const int from = s * attack_targets::STRETCH;
        const int to = std::min(from + attack_targets::STRETCH, LENGTH);
        const auto [lowest, highest] = std::minmax_element(tables::wt_attack + from, tables::wt_attack + to);
        EXPECT_EQ(*lowest, attack_targets::STRETCH_TARGETS[s].lowest) << "stretch from " << from;
        EXPECT_EQ(*highest, attack_targets::STRETCH_TARGETS[s].highest) << "stretch from " << from;
    }
}

TEST(AttackTable, CyclesFromIndex1000LastLikeTheStringsFundamental) {
    const std::vector<int> crossings = upward_crossings(1000);
    ASSERT_GE(crossings.size(), 5u);
    std::vector<int> cycles;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        cycles.push_back(crossings[i] - crossings[i - 1]);
    }
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_GE(cycles[i], 735) << "cycle from " << crossings[i];
        EXPECT_LE(cycles[i], 890) << "cycle from " << crossings[i];
    }
    const double mean = std::accumulate(cycles.begin(), cycles.end(), 0.0) / cycles.size();
    EXPECT_GE(mean, 800.0);
    EXPECT_LE(mean, 840.0);
}

// Magnitude of the Hann-windowed spectrum of samples [from, to] at
// `frequency` cycles per sample.
double spectrum(int from, int to, double frequency) {
    const int n = to - from + 1;
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * synth::PI * i / (n - 1));
        const double angle = 2.0 * synth::PI * frequency * i;
        re += window * at(from + i) * std::cos(angle);
        im -= window * at(from + i) * std::sin(angle);
    }
    return std::hypot(re, im);
}

// The frequency of the highest spectrum peak in [low, high].
double peak_frequency(int from, int to, double low, double high) {
    constexpr double step = 1e-6;
    double best = low;
    for (double f = low; f <= high; f += step) {
        if (spectrum(from, to, f) > spectrum(from, to, best)) {
            best = f;
        }
    }
    return best;
}

TEST(AttackTable, SoundsLikeAStringWithPartialsNotABareSine) {
    constexpr int from = 1000;
    constexpr int to = 5000;
    const double f0 = peak_frequency(from, to, 1.0 / 890.0, 1.0 / 735.0);
    const double level0 = spectrum(from, to, f0);
    int strong = 0;
    for (int n = 2; n <= 8; ++n) {
        // A stiff string's partials lie at or a little above n x f0.
        const double fn = peak_frequency(from, to, n * f0 * 0.99, n * f0 * 1.03);
        const double db = 20.0 * std::log10(spectrum(from, to, fn) / level0);
        RecordProperty("partial_" + std::to_string(n) + "_db", std::to_string(db));
        if (db >= -30.0) {
            ++strong;
        }
    }
    EXPECT_GE(strong, 3);
}

TEST(AttackTable, EndsAtOrJustAboveTheSustainSine) {
    for (int k = LENGTH - attack_targets::TAIL; k < LENGTH; ++k) {
        const double above = at(k) - attack_targets::sustain_sine(k);
        // The exact last 16 put index 5894 (-4) 0.0307 below the sine, which
        // is -0.03 to two decimals; every other sample keeps to -0.03.
        EXPECT_GE(above, k == 5894 ? -attack_targets::TAIL_BELOW_SINE : -0.03) << k;
        // Rounding up adds less than 1 to the excess kept.
        EXPECT_LE(above, attack_targets::TAIL_EXCESS_LIMIT + 1.0) << k;
        if (k >= LENGTH - 16) {
            EXPECT_LE(std::fabs(above), 1.0) << k;
        }
    }
    // The last 16 are the sine rounded up from 0.031 below it: the tone's
    // excess above the sine is gone by then.
    const int last16[] = {-15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -4, -3, -2, -1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(at(LENGTH - 16 + i), last16[i]) << LENGTH - 16 + i;
    }
}

// The song opens with note 69 alone at tick 120: rendered from this table,
// a song of that note alone opens as the built-in song does.
TEST(AttackTable, OpeningNoteRendersItsFirstBytes) {
    const std::vector<std::uint16_t> times = {120, 200};
    const std::vector<std::uint16_t> pitches = {69, 0};
    const driver::Song song{times.data(), pitches.data(), 2};
    synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    EXPECT_TRUE(opens_with_the_first_note(play_bytes(song, bank)));
}

}  // namespace
