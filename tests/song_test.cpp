// The built-in song as compiled into the tables: its event grid, its
// texture, its musical shape, and what the synthesizer makes of it. Every
// measured figure is printed, so the log shows the song's numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"
#include "tools/song_plan.h"

namespace {

using namespace song_plan;

void report(const std::string& name, double value) {
    std::cout << "  [song] " << name << " = " << std::setprecision(10) << value << "\n";
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

// The notes starting at one tick, in table order.
struct Onset {
    int tick;
    std::vector<int> notes;

    int top() const { return *std::max_element(notes.begin(), notes.end()); }
    int bottom() const { return *std::min_element(notes.begin(), notes.end()); }
    std::set<int> classes() const {
        std::set<int> pcs;
        for (int n : notes) pcs.insert(n % 12);
        return pcs;
    }
};

// Onsets of all notes, the end marker left out.
std::vector<Onset> note_onsets() {
    std::vector<Onset> onsets;
    for (int k = 0; k + 1 < tables::event_count; ++k) {
        if (onsets.empty() || onsets.back().tick != tables::times[k]) onsets.push_back({tables::times[k], {}});
        onsets.back().notes.push_back(tables::pitches[k]);
    }
    return onsets;
}

template <class Map>
void expect_histogram(const char* what, const Map& measured, const Map& wanted) {
    for (const auto& [key, count] : measured) {
        report(std::string(what) + " " + std::to_string(key), count);
    }
    EXPECT_EQ(measured, wanted) << what;
}

// The white keys' scale steps, for moving a bar along the scale.
int scale_step(int note) {
    static const int step_of_class[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    return 7 * (note / 12) + step_of_class[note % 12];
}

const std::set<int> kWhiteKeys = {0, 2, 4, 5, 7, 9, 11};

// ---- The event grid ------------------------------------------------------

TEST(SongGrid, StartsAloneOnA4AndEndsWithTheFinalChordAndMarker) {
    report("events", tables::event_count);
    ASSERT_EQ(tables::event_count, 1810);
    EXPECT_EQ(tables::times[0], 120);
    EXPECT_EQ(tables::pitches[0], 69);
    EXPECT_NE(tables::times[1], tables::times[0]);

    const int last = tables::event_count - 1;
    EXPECT_EQ(tables::times[last], 49560);
    EXPECT_EQ(tables::pitches[last], 0);
    EXPECT_NE(tables::times[last - 1], tables::times[last]);
    for (int k = last - 3; k < last; ++k) {
        EXPECT_EQ(tables::times[k], 49320) << k;
        EXPECT_NE(tables::pitches[k], 0) << k;
    }
    EXPECT_NE(tables::times[last - 4], 49320);
    // The plan's bar grid is the one the tables follow.
    EXPECT_EQ(tables::times[0], kUpbeatTick);
    EXPECT_EQ(tables::times[last - 1], bar_start(kBarCount));
    EXPECT_EQ(tables::times[last], kEndTick);
}

TEST(SongGrid, TicksRiseOnTheSixteenthGridWithItsOrnaments) {
    std::vector<int> ticks;
    for (int k = 0; k < tables::event_count; ++k) {
        ASSERT_EQ(tables::times[k] % 10, 0) << "event " << k;
        if (k > 0) {
            ASSERT_GE(tables::times[k], tables::times[k - 1]) << "event " << k;
        }
        if (ticks.empty() || ticks.back() != tables::times[k]) ticks.push_back(tables::times[k]);
    }
    const auto on_grid = std::count_if(ticks.begin(), ticks.end(), [](int t) { return t % 60 == 0; });
    report("distinct ticks", static_cast<double>(ticks.size()));
    report("ticks on the sixteenth grid", static_cast<double>(on_grid));
    EXPECT_EQ(ticks.size(), 662u);
    EXPECT_EQ(on_grid, 651);

    std::map<int, int> steps;
    for (std::size_t i = 1; i < ticks.size(); ++i) ++steps[ticks[i] - ticks[i - 1]];
    expect_histogram("steps of", steps,
                     std::map<int, int>{{10, 3}, {20, 9}, {30, 4}, {60, 473}, {90, 1}, {120, 170}, {240, 1}});
    EXPECT_EQ(ticks.back() - ticks[ticks.size() - 2], 240) << "the final chord lasts one beat";
}

TEST(SongGrid, EventsPerTick) {
    std::map<int, int> per_tick;
    for (int k = 0; k < tables::event_count;) {
        int n = 0;
        while (k + n < tables::event_count && tables::times[k + n] == tables::times[k]) ++n;
        ++per_tick[n];
        k += n;
    }
    expect_histogram("ticks with events:", per_tick,
                     std::map<int, int>{{1, 231}, {2, 117}, {3, 77}, {4, 119}, {5, 79}, {6, 34}, {7, 1}, {8, 4}});
}

TEST(SongGrid, UnisonsStandSideBySideInAscendingOrder) {
    std::map<std::pair<int, int>, int> copies;
    for (int k = 0; k < tables::event_count; ++k) {
        ++copies[{tables::times[k], tables::pitches[k]}];
        if (k > 0 && tables::times[k] == tables::times[k - 1]) {
            EXPECT_GE(tables::pitches[k], tables::pitches[k - 1]) << "tick " << tables::times[k];
        }
    }
    int twice = 0, thrice = 0, extra = 0;
    std::set<int> ticks;
    for (const auto& [at, n] : copies) {
        if (n < 2) continue;
        twice += n == 2;
        thrice += n == 3;
        extra += n - 1;
        ticks.insert(at.first);
    }
    report("notes doubled", twice);
    report("notes tripled", thrice);
    report("extra unison events", extra);
    report("ticks with unisons", static_cast<double>(ticks.size()));
    EXPECT_EQ(twice, 146);
    EXPECT_EQ(thrice, 8);
    EXPECT_EQ(extra, 162);
    EXPECT_EQ(ticks.size(), 147u);
}

TEST(SongGrid, WhiteKeysFromA2ToA6) {
    std::set<int> notes;
    for (int k = 0; k + 1 < tables::event_count; ++k) notes.insert(tables::pitches[k]);
    report("distinct notes", static_cast<double>(notes.size()));
    report("lowest note", *notes.begin());
    report("highest note", *notes.rbegin());
    EXPECT_EQ(notes.size(), 27u);
    EXPECT_EQ(*notes.begin(), 45);
    EXPECT_EQ(*notes.rbegin(), 93);
    for (int n : notes) EXPECT_TRUE(kWhiteKeys.count(n % 12)) << "note " << n;
}

// ---- The music -------------------------------------------------------------

TEST(SongMusic, ChordsAreDiatonicSevenths) {
    std::vector<std::set<int>> sevenths;
    const int scale[7] = {0, 2, 4, 5, 7, 9, 11};
    for (int root = 0; root < 7; ++root) {
        std::set<int> chord;
        for (int third = 0; third < 4; ++third) chord.insert(scale[(root + 2 * third) % 7]);
        sevenths.push_back(chord);
    }
    int chordal = 0, fitting = 0;
    for (const Onset& onset : note_onsets()) {
        const std::set<int> pcs = onset.classes();
        if (pcs.size() < 3) continue;
        ++chordal;
        fitting += std::any_of(sevenths.begin(), sevenths.end(), [&](const std::set<int>& chord) {
            return std::includes(chord.begin(), chord.end(), pcs.begin(), pcs.end());
        });
    }
    const double share = static_cast<double>(fitting) / chordal;
    report("ticks of three or more pitch classes", chordal);
    report("share of them within one diatonic seventh chord", share);
    EXPECT_GE(share, 0.95);
}

TEST(SongMusic, MelodyOnTopMovesMostlyByStep) {
    const std::vector<Onset> onsets = note_onsets();
    int steps = 0, leaps = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const int move = std::abs(onsets[i].top() - onsets[i - 1].top());
        steps += move <= 2;
        leaps += move > 12;
    }
    const double moves = static_cast<double>(onsets.size() - 1);
    report("share of top-note moves of two semitones or less", steps / moves);
    report("share of top-note leaps over an octave", leaps / moves);
    EXPECT_GE(steps / moves, 0.55);
    EXPECT_LT(leaps / moves, 0.02);
}

TEST(SongMusic, PhrasesOfFourOrEightBarsAndAReturningTheme) {
    int next = 1;
    for (const Phrase& phrase : kPhrases) {
        EXPECT_EQ(phrase.first_bar, next);
        EXPECT_TRUE(phrase.bars == 4 || phrase.bars == 8) << "phrase at bar " << phrase.first_bar;
        next = phrase.first_bar + phrase.bars;
    }
    EXPECT_EQ(next, kBarCount + 1);

    // Each bar's events, ticks counted from the bar's start.
    std::vector<std::vector<std::pair<int, int>>> bars(kBarCount + 1);
    for (int k = 0; k + 1 < tables::event_count; ++k) {
        if (tables::times[k] < kFirstBarTick) continue;
        const int bar = 1 + (tables::times[k] - kFirstBarTick) / kBarLength;
        ASSERT_LE(bar, kBarCount);
        bars[bar].push_back({tables::times[k] - bar_start(bar), tables::pitches[k]});
    }
    auto repeats = [&](const auto& later, const auto& earlier) {
        if (later.size() != earlier.size() || later.empty()) return false;
        const int shift = scale_step(later[0].second) - scale_step(earlier[0].second);
        for (std::size_t i = 0; i < later.size(); ++i) {
            if (later[i].first != earlier[i].first ||
                scale_step(later[i].second) - scale_step(earlier[i].second) != shift) {
                return false;
            }
        }
        return true;
    };
    int repeated = 0;
    for (int bar = 2; bar <= kBarCount; ++bar) {
        for (int earlier = 1; earlier < bar; ++earlier) {
            if (repeats(bars[bar], bars[earlier])) {
                ++repeated;
                break;
            }
        }
    }
    report("bars", kBarCount);
    report("bars repeating an earlier bar, exactly or along the scale", repeated);
    EXPECT_GE(4 * repeated, kBarCount);
}

TEST(SongMusic, EndsOnTheTonicAfterTheDominant) {
    const std::vector<Onset> onsets = note_onsets();
    const std::set<int> final_chord = onsets.back().classes();
    const std::set<int> before = onsets[onsets.size() - 2].classes();
    const std::set<int> a_minor = {9, 0, 4}, c_major = {0, 4, 7};
    ASSERT_TRUE(final_chord == a_minor || final_chord == c_major);
    const bool minor = final_chord == a_minor;
    const std::set<int> dominant = minor ? std::set<int>{4, 7, 11, 2} : std::set<int>{7, 11, 2, 5};
    const int dominant_root = minor ? 4 : 7;
    report("final chord is A minor (1) or C major (0)", minor);
    EXPECT_TRUE(std::includes(dominant.begin(), dominant.end(), before.begin(), before.end()));
    EXPECT_TRUE(before.count(dominant_root));
}

TEST(SongMusic, BassUnderEveryChordAndMelodyAboveE4) {
    const std::vector<Onset> onsets = note_onsets();
    int chords = 0, high_bass = 0, high_tops = 0;
    for (const Onset& onset : onsets) {
        if (onset.notes.size() >= 3) {
            ++chords;
            high_bass += onset.bottom() >= 60;
        }
        high_tops += onset.top() > 64;
    }
    const double share = static_cast<double>(high_tops) / onsets.size();
    report("ticks of three or more notes without a note below C4", high_bass);
    report("share of ticks whose top note is above E4", share);
    EXPECT_GT(chords, 0);
    EXPECT_EQ(high_bass, 0);
    EXPECT_GE(share, 0.9);
}

// ---- The rendered song -------------------------------------------------------

// Renders the built-in song once through the project's driver, watching the
// oscillators each event takes and the scaled mix of every sample.
struct Rendering {
    long bytes = 0;
    int starts = 0;
    int starts_on_sounding = 0;
    int clipped_high = 0;
    int clipped_low = 0;
    double lowest = 1e9;
    double highest = -1e9;
    int lowest_byte = 255;
    int highest_byte = 0;
};

const Rendering& rendering() {
    static const Rendering r = [] {
        Rendering out;
        static synth::OscillatorBank bank;
        bank.start(tables::wt_attack);
        const driver::Song song{tables::times, tables::pitches, tables::event_count};
        driver::Driver driver(song, bank);
        for (;;) {
            if (driver.event_due()) {
                ++out.starts;
                out.starts_on_sounding += bank.playing[driver.next_osc] != 0;
                if (!driver.start_event()) break;
                continue;
            }
            const double mix = driver.next_sample();
            const double v = driver::scaled_mix(mix);
            const int byte = driver::to_byte(mix);
            ++out.bytes;
            out.clipped_high += v >= 128.0;
            out.clipped_low += v < -127.0;
            out.lowest = std::min(out.lowest, v);
            out.highest = std::max(out.highest, v);
            out.lowest_byte = std::min(out.lowest_byte, byte);
            out.highest_byte = std::max(out.highest_byte, byte);
        }
        return out;
    }();
    return r;
}

TEST(SongRender, LengthAndOscillatorReuse) {
    const Rendering& r = rendering();
    report("bytes rendered", static_cast<double>(r.bytes));
    report("event starts", r.starts);
    report("starts on a still-sounding oscillator", r.starts_on_sounding);
    EXPECT_EQ(r.bytes, 4063920);
    EXPECT_EQ(r.starts, 1810);
    EXPECT_EQ(r.starts_on_sounding, 1519);
}

TEST(SongRender, PeaksOfTheMix) {
    const Rendering& r = rendering();
    report("samples clamped above", r.clipped_high);
    report("samples clamped below", r.clipped_low);
    report("lowest scaled mix", r.lowest);
    report("highest scaled mix", r.highest);
    report("lowest byte", r.lowest_byte);
    report("highest byte", r.highest_byte);
    EXPECT_EQ(r.clipped_high, 0);
    EXPECT_EQ(r.clipped_low, 7);
    EXPECT_NEAR(r.lowest, -143.8, 0.05);
    EXPECT_GE(r.highest, 116.0);
    EXPECT_LT(r.highest, 117.0);
    EXPECT_EQ(r.lowest_byte, 1);
    EXPECT_EQ(r.highest_byte, 244);
}

}  // namespace
