// The built-in song as compiled into the tables: its event grid, its
// texture, its musical shape, and what the synthesizer makes of it. Every
// measured figure is printed, so the log shows the song's numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <iterator>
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

// The white keys' pitch classes, C D E F G A B: the scale of the song.
const int kScale[7] = {0, 2, 4, 5, 7, 9, 11};
const std::set<int> kWhiteKeys(std::begin(kScale), std::end(kScale));

// A note's scale step, 7 x octave + its place in the scale (-1 for a black
// key), for moving a bar along the scale.
int scale_step(int note) {
    const int* place = std::find(std::begin(kScale), std::end(kScale), note % 12);
    return 7 * (note / 12) + (place == std::end(kScale) ? -1 : static_cast<int>(place - kScale));
}

// The pitch classes of `tones` thirds stacked on scale step `step`: 3 for a
// triad, 4 for a seventh chord.
std::set<int> chord_on(int step, int tones) {
    std::set<int> chord;
    for (int third = 0; third < tones; ++third) chord.insert(kScale[(step + 2 * third) % 7]);
    return chord;
}

// The two outer voices, read from the tables. The melody is the top note of
// every onset that reaches C4 (note 60) or above, and lasts until the next
// such onset; an onset whose notes all lie below C4 is the bass moving on
// under a held melody note. The bass is the lowest note of every onset that
// has a note below C4.
constexpr int kMiddleC = 60;

struct Voice {
    int tick;
    int note;
};

struct OuterVoices {
    std::vector<Voice> melody;
    std::vector<Voice> bass;

    // The melody note sounding at `tick`, or -1 before the first.
    int melody_at(int tick) const { return sounding(melody, tick); }
    // The bass note sounding at `tick`: the latest struck, or -1.
    int bass_at(int tick) const { return sounding(bass, tick); }

private:
    static int sounding(const std::vector<Voice>& voice, int tick) {
        const auto after = std::upper_bound(voice.begin(), voice.end(), tick,
                                            [](int t, const Voice& v) { return t < v.tick; });
        return after == voice.begin() ? -1 : std::prev(after)->note;
    }
};

OuterVoices outer_voices() {
    OuterVoices voices;
    for (const Onset& onset : note_onsets()) {
        if (onset.top() >= kMiddleC) voices.melody.push_back({onset.tick, onset.top()});
        if (onset.bottom() < kMiddleC) voices.bass.push_back({onset.tick, onset.bottom()});
    }
    return voices;
}

// Pitch-class sets of the key: the tonic triad, the dominant triad, and the
// dominant with its seventh.
const std::set<int> kTonicTriad = chord_on(scale_step(kTonic), 3);
const std::set<int> kDominantTriad = chord_on(scale_step(kDominant), 3);
const std::set<int> kDominantSeventh = chord_on(scale_step(kDominant), 4);

// The chords a cadence in `key` (a tonic pitch class) is made of: its tonic
// triad, its dominant triad and the dominant with the seventh the white keys
// give it (in A minor the minor dominant, E G B D), and its subdominant with
// its seventh; the roots as pitch classes.
struct KeyChords {
    std::set<int> tonic, dominant, dominant_seventh, subdominant;
    int tonic_root, dominant_root, subdominant_root;
};

KeyChords chords_of(int key) {
    const int step = scale_step(key);
    return {chord_on(step, 3), chord_on(step + 4, 3),  chord_on(step + 4, 4), chord_on(step + 3, 4),
            kScale[step % 7],  kScale[(step + 4) % 7], kScale[(step + 3) % 7]};
}

bool within(const std::set<int>& pcs, const std::set<int>& chord) {
    return !pcs.empty() && std::includes(chord.begin(), chord.end(), pcs.begin(), pcs.end());
}

// The harmony of one beat: the pitch classes struck in it under the melody
// (the melody note and its unison copies left out), and its bass, the first
// bass note struck in it (-1 if none is).
struct Harmony {
    std::set<int> classes;
    int bass = -1;
};

// Beat b starts at kUpbeatTick + b x kBeat; the upbeat is beat 0.
int beat_of(int tick) { return (tick - kUpbeatTick) / kBeat; }

std::vector<Harmony> beat_harmonies() {
    std::vector<Harmony> beats(beat_of(kEndTick) + 1);
    for (const Onset& onset : note_onsets()) {
        Harmony& h = beats[beat_of(onset.tick)];
        const bool has_melody = onset.top() >= kMiddleC;
        for (int note : onset.notes) {
            if (has_melody && note == onset.top()) continue;
            h.classes.insert(note % 12);
        }
        if (h.bass < 0 && onset.bottom() < kMiddleC) h.bass = onset.bottom();
    }
    return beats;
}

// ---- The event grid ------------------------------------------------------

TEST(SongGrid, StartsAloneOnA4AndEndsWithTheFinalChordAndMarker) {
    report("events", tables::event_count);
    // snapshot: the number of events of the song's tables, the end marker's
    // included, as the piece was written.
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
    // snapshot: the tick figures of the song's first tables, which every
    // revision of the piece keeps; they follow no rule of their own.
    EXPECT_EQ(ticks.size(), 662u);
    EXPECT_EQ(on_grid, 651);

    std::map<int, int> steps;
    for (std::size_t i = 1; i < ticks.size(); ++i) ++steps[ticks[i] - ticks[i - 1]];
    // snapshot: the steps of the first tables, kept (the ornaments give the
    // short ones: three triplets, two pairs of thirty-seconds, one turn).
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
    // snapshot: the first tables' counts of notes a tick, kept.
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
    // snapshot: the unisons of the first tables, kept.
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
    // snapshot: the note range of the first tables, kept.
    EXPECT_EQ(notes.size(), 27u);
    EXPECT_EQ(*notes.begin(), 45);
    EXPECT_EQ(*notes.rbegin(), 93);
    for (int n : notes) EXPECT_TRUE(kWhiteKeys.count(n % 12)) << "note " << n;
}

// ---- The music -------------------------------------------------------------

TEST(SongMusic, ChordsAreDiatonicSevenths) {
    std::vector<std::set<int>> sevenths;
    for (int root = 0; root < 7; ++root) sevenths.push_back(chord_on(root, 4));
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

TEST(SongMusic, MelodyMovesMostlyByStep) {
    const std::vector<Voice> melody = outer_voices().melody;
    int steps = 0, leaps = 0;
    for (std::size_t i = 1; i < melody.size(); ++i) {
        const int move = std::abs(melody[i].note - melody[i - 1].note);
        steps += move <= 2;
        leaps += move > 12;
    }
    const double moves = static_cast<double>(melody.size() - 1);
    report("melody notes", static_cast<double>(melody.size()));
    report("share of melody moves of two semitones or less", steps / moves);
    report("share of melody leaps over an octave", leaps / moves);
    EXPECT_GE(steps / moves, 0.55);
    EXPECT_LT(leaps / moves, 0.02);
}

// The rhythm of a beat: where its melody notes start, in ticks from the
// beat. No one rhythm may carry more than half of the beats.
TEST(SongMusic, BeatRhythmsVary) {
    std::map<int, std::vector<int>> rhythm_of_beat;
    for (const Voice& v : outer_voices().melody) rhythm_of_beat[beat_of(v.tick)].push_back(v.tick % kBeat);
    std::map<std::vector<int>, int> beats_with;
    for (int beat = 0; beat < beat_of(kEndTick); ++beat) ++beats_with[rhythm_of_beat[beat]];
    int most = 0;
    for (const auto& [rhythm, count] : beats_with) most = std::max(most, count);
    const double share = static_cast<double>(most) / beat_of(kEndTick);
    report("distinct beat rhythms", static_cast<double>(beats_with.size()));
    report("share of beats with the commonest rhythm", share);
    EXPECT_LE(share, 0.5);
    EXPECT_GE(beats_with.size(), 5u);
}

// Each phrase breathes and closes in its own key: its last bar holds a
// melody note of a beat or more, and the harmony it arrives on is the cadence
// the plan names. The arrival is the first of the beats, up to the long
// note's, whose harmony lies within the closing chord and stands on its root;
// the beat before it is the dominant on its root (authentic cadence), the
// subdominant on its root (plagal cadence) or any other harmony (half
// cadence).
TEST(SongMusic, PhrasesEndOnACadenceWithALongNote) {
    const std::vector<Voice> melody = outer_voices().melody;
    const std::vector<Harmony> beats = beat_harmonies();
    std::map<int, int> cadences_in;  // key -> cadences
    for (const Phrase& phrase : kPhrases) {
        const int last_bar = phrase.first_bar + phrase.bars - 1;
        int long_note_beat = -1;
        for (std::size_t i = 0; i < melody.size(); ++i) {
            const int end = i + 1 < melody.size() ? melody[i + 1].tick : kEndTick;
            const int tick = melody[i].tick;
            if (tick >= bar_start(last_bar) && tick < bar_start(last_bar) + kBarLength && end - tick >= kBeat &&
                (tick - kUpbeatTick) % kBeat == 0) {
                long_note_beat = beat_of(tick);
            }
        }
        ASSERT_GE(long_note_beat, 0) << "no long note ends the phrase of bar " << phrase.first_bar;
        const KeyChords key = chords_of(phrase.key);
        const bool on_dominant = phrase.cadence == Cadence::kHalf;
        const std::set<int>& closing = on_dominant ? key.dominant : key.tonic;
        const int root = on_dominant ? key.dominant_root : key.tonic_root;
        int arrival = long_note_beat;
        while (arrival > 0 && within(beats[arrival - 1].classes, closing) && beats[arrival - 1].bass % 12 == root) {
            --arrival;
        }
        const Harmony& at = beats[arrival];
        const Harmony& before = beats[arrival - 1];
        EXPECT_TRUE(within(at.classes, closing)) << "bar " << last_bar;
        EXPECT_EQ(at.bass % 12, root) << "bar " << last_bar << ", beat " << arrival;
        if (phrase.cadence == Cadence::kAuthentic) {
            EXPECT_TRUE(within(before.classes, key.dominant_seventh)) << "bar " << last_bar;
            EXPECT_EQ(before.bass % 12, key.dominant_root) << "bar " << last_bar << ", beat " << arrival - 1;
        }
        if (phrase.cadence == Cadence::kPlagal) {
            EXPECT_TRUE(within(before.classes, key.subdominant)) << "bar " << last_bar;
            EXPECT_EQ(before.bass % 12, key.subdominant_root) << "bar " << last_bar << ", beat " << arrival - 1;
        }
        ++cadences_in[phrase.key];
    }
    for (const auto& [key, count] : cadences_in)
        report("cadences in the key of pitch class " + std::to_string(key), count);
}

// The onsets that strike a diminished triad, B D F without the G of the
// dominant seventh, and the ticks of those not followed by an onset whose
// lowest note is the tonic.
struct DiminishedTriads {
    int struck = 0;
    std::vector<int> unresolved;
};

DiminishedTriads diminished_triads(const std::vector<Onset>& onsets) {
    DiminishedTriads found;
    for (std::size_t i = 0; i + 1 < onsets.size(); ++i) {
        const std::set<int> pcs = onsets[i].classes();
        if (!pcs.count(11) || !pcs.count(2) || !pcs.count(5) || pcs.count(kDominant)) continue;
        ++found.struck;
        if (onsets[i + 1].bottom() % 12 != kTonic) found.unresolved.push_back(onsets[i].tick);
    }
    return found;
}

// Between successive bass notes, with the melody sounding over each:
// parallel fifths and octaves (both voices moving the same way, the same
// perfect interval before and after) on at most 1% of the moves; the bass
// never leaps a tritone; a diminished triad (B D F without the G of the
// dominant seventh) moves on to the tonic.
TEST(SongMusic, OuterVoicesMoveCleanly) {
    const OuterVoices voices = outer_voices();
    const std::vector<Voice>& bass = voices.bass;
    int parallels = 0, tritones = 0;
    for (std::size_t i = 1; i < bass.size(); ++i) {
        const int b0 = bass[i - 1].note, b1 = bass[i].note;
        const int m0 = voices.melody_at(bass[i - 1].tick), m1 = voices.melody_at(bass[i].tick);
        tritones += std::abs(b1 - b0) % 12 == 6;
        if (m0 < 0 || b0 == b1 || m0 == m1 || (b1 - b0 > 0) != (m1 - m0 > 0)) continue;
        const int before = (m0 - b0) % 12, after = (m1 - b1) % 12;
        parallels += before == after && (before == 0 || before == 7);
    }
    const double share = static_cast<double>(parallels) / (bass.size() - 1);
    report("bass moves", static_cast<double>(bass.size() - 1));
    report("parallel fifths and octaves", parallels);
    report("share of parallel fifths and octaves", share);
    EXPECT_LE(share, 0.01);
    EXPECT_EQ(tritones, 0);

    // The song strikes no bare diminished triad, so the rule is also shown
    // on onsets of its own: B D F moving to C, then B D F moving to D.
    const DiminishedTriads song = diminished_triads(note_onsets());
    report("diminished triads", song.struck);
    EXPECT_EQ(song.unresolved, std::vector<int>{}) << "ticks of diminished triads that do not move to the tonic";
    const DiminishedTriads made = diminished_triads({{0, {59, 62, 65}},
                                                     {240, {48, 64, 67}},
                                                     {480, {59, 62, 65}},
                                                     {720, {50, 65, 69}},
                                                     {960, {55, 59, 62, 65}},
                                                     {1200, {50}}});
    EXPECT_EQ(made.struck, 2) << "G B D F is the dominant seventh, not a diminished triad";
    EXPECT_EQ(made.unresolved, std::vector<int>{480});
}

// A melody note a second, a tritone or a seventh from the bass sounding
// under it is left by step (one or two semitones); at most 2% of the melody
// notes are the exception.
TEST(SongMusic, DissonancesLeaveByStep) {
    const OuterVoices voices = outer_voices();
    const std::set<int> dissonant = {1, 2, 6, 10, 11};
    int dissonances = 0, left_by_leap = 0;
    for (std::size_t i = 0; i + 1 < voices.melody.size(); ++i) {
        const int bass = voices.bass_at(voices.melody[i].tick);
        if (bass < 0 || !dissonant.count((voices.melody[i].note - bass) % 12)) continue;
        ++dissonances;
        const int move = std::abs(voices.melody[i + 1].note - voices.melody[i].note);
        left_by_leap += move < 1 || move > 2;
    }
    const double share = static_cast<double>(left_by_leap) / voices.melody.size();
    report("melody notes dissonant against the bass", dissonances);
    report("of them not left by step", left_by_leap);
    EXPECT_GT(dissonances, 0);
    EXPECT_LE(share, 0.02);
}

// No 16 successive melody notes are heard more than four times, nor their
// shape, the same moves along the scale in the same rhythm at any pitch
// (transposed copies and sequences counted with the exact ones), more than
// three times; and the return of the theme is varied: it opens as the theme
// does, on the same note and beat, but a quarter or more of its notes differ
// from the theme's (in pitch or in place).
TEST(SongMusic, ReturnsAreVaried) {
    const std::vector<Voice> melody = outer_voices().melody;
    std::map<std::vector<int>, int> heard;
    std::map<std::vector<int>, int> shapes;  // 15 moves in scale steps, then 15 spacings in ticks
    for (std::size_t i = 0; i + 16 <= melody.size(); ++i) {
        std::vector<int> stretch;
        std::vector<int> shape;
        for (std::size_t k = i; k < i + 16; ++k) stretch.push_back(melody[k].note);
        for (std::size_t k = i + 1; k < i + 16; ++k)
            shape.push_back(scale_step(melody[k].note) - scale_step(melody[k - 1].note));
        for (std::size_t k = i + 1; k < i + 16; ++k) shape.push_back(melody[k].tick - melody[k - 1].tick);
        ++heard[stretch];
        ++shapes[shape];
    }
    int most = 0, most_shape = 0;
    for (const auto& [stretch, count] : heard) most = std::max(most, count);
    for (const auto& [shape, count] : shapes) most_shape = std::max(most_shape, count);
    report("most hearings of one 16-note stretch", most);
    report("most hearings of one 16-note shape", most_shape);
    EXPECT_LE(most, 4);
    EXPECT_LE(most_shape, 3);

    auto notes_of = [&](const Phrase& phrase) {
        std::set<std::pair<int, int>> notes;  // (ticks into the phrase, note)
        const int start = bar_start(phrase.first_bar);
        for (const Voice& v : melody) {
            if (v.tick >= start && v.tick < start + phrase.bars * kBarLength) notes.insert({v.tick - start, v.note});
        }
        return notes;
    };
    const Phrase* theme = &kPhrases[0];
    const Phrase* ret = std::find_if(std::begin(kPhrases), std::end(kPhrases), [](const Phrase& p) {
        return std::string(p.section).find("return") != std::string::npos;
    });
    ASSERT_NE(ret, std::end(kPhrases));
    const auto theme_notes = notes_of(*theme), return_notes = notes_of(*ret);
    ASSERT_FALSE(return_notes.empty());
    EXPECT_EQ(*return_notes.begin(), *theme_notes.begin()) << "the return opens as the theme does";
    int changed = 0;
    for (const auto& note : return_notes) changed += !theme_notes.count(note);
    const double share = static_cast<double>(changed) / return_notes.size();
    report("share of the return's notes that differ from the theme's", share);
    EXPECT_GE(share, 0.25);
}

// The phrases follow each other bar by bar to the end; at least one runs
// past its fourth bar by other than a second four (an extension, not two
// phrases in one). Bars that repeat an earlier one, exactly or moved along
// the scale, are counted for the log.
TEST(SongMusic, PhrasesTileThePieceAndOneIsExtended) {
    int next = 1;
    int extended = 0;
    for (const Phrase& phrase : kPhrases) {
        EXPECT_EQ(phrase.first_bar, next);
        EXPECT_GE(phrase.bars, 4) << "phrase at bar " << phrase.first_bar;
        extended += phrase.bars % 4 != 0;
        next = phrase.first_bar + phrase.bars;
    }
    EXPECT_EQ(next, kBarCount + 1);
    report("phrases extended past four bars", extended);
    EXPECT_GE(extended, 1);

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
}

// A phrase whose dominant turns aside: in its fourth bar a beat of V or V7 on
// G goes to vi on A, the sixth degree, under a melody note of a beat or more
// (a deceptive cadence), and the phrase runs on past that bar to a cadence
// of its own.
TEST(SongMusic, ADeceptiveCadenceExtendsItsPhrase) {
    const std::vector<Voice> melody = outer_voices().melody;
    const std::vector<Harmony> beats = beat_harmonies();
    const int sixth_degree = kScale[(scale_step(kTonic) + 5) % 7];
    const std::set<int> sixth_triad = chord_on(scale_step(kTonic) + 5, 3);
    int deceptive = 0;
    for (const Phrase& phrase : kPhrases) {
        if (phrase.deceptive_bar == 0) continue;
        EXPECT_EQ(phrase.deceptive_bar, phrase.first_bar + 3) << "phrase at bar " << phrase.first_bar;
        EXPECT_GT(phrase.bars, 4) << "phrase at bar " << phrase.first_bar;
        bool found = false;
        for (int beat = beat_of(bar_start(phrase.deceptive_bar)); beat < beat_of(bar_start(phrase.deceptive_bar + 1));
             ++beat) {
            const Harmony& before = beats[beat - 1];
            const Harmony& at = beats[beat];
            const bool turn = within(before.classes, kDominantSeventh) && before.bass % 12 == kDominant &&
                              within(at.classes, sixth_triad) && at.bass % 12 == sixth_degree;
            const int beat_tick = kUpbeatTick + beat * kBeat;
            for (std::size_t i = 0; turn && i < melody.size(); ++i) {
                const int end = i + 1 < melody.size() ? melody[i + 1].tick : kEndTick;
                found = found || (melody[i].tick == beat_tick && end - beat_tick >= kBeat);
            }
        }
        EXPECT_TRUE(found) << "no V-vi under a long note in bar " << phrase.deceptive_bar;
        deceptive += found;
    }
    report("deceptive cadences", deceptive);
    EXPECT_GE(deceptive, 1);
}

// Where the bass dwells in bars [first_bar, first_bar + 4): the pitch class
// it sounds longest there, when that is also the class of the last bass note
// struck there (where it lands); -1 when the two differ or two classes tie.
int centre_of(const std::vector<Voice>& bass, int first_bar) {
    const int start = bar_start(first_bar), end = bar_start(first_bar + 4);
    std::map<int, int> dwell;  // pitch class -> ticks
    int lands = -1;
    for (std::size_t i = 0; i < bass.size(); ++i) {
        const int until = i + 1 < bass.size() ? bass[i + 1].tick : kEndTick;
        const int from = std::max(bass[i].tick, start), to = std::min(until, end);
        if (to > from) dwell[bass[i].note % 12] += to - from;
        if (bass[i].tick >= start && bass[i].tick < end) lands = bass[i].note % 12;
    }
    int longest = -1, ticks = 0;
    bool tie = false;
    for (const auto& [pc, t] : dwell) {
        if (t > ticks) {
            longest = pc;
            ticks = t;
            tie = false;
        } else if (t == ticks) {
            tie = true;
        }
    }
    return !tie && longest == lands ? longest : -1;
}

// A real contrast of key: eight bars in a row from the start of a phrase,
// two 4-bar spans, whose bass dwells longest on and lands on one pitch class
// other than C (A, D, E, F or G: a white key with a major or minor triad),
// and whose phrases close in that key, one of them with an authentic cadence
// (PhrasesEndOnACadenceWithALongNote checks each cadence from the tables).
TEST(SongMusic, ASecondTonalCentreHoldsForEightBars) {
    const std::vector<Voice> bass = outer_voices().bass;
    int first = -1, centre = -1;
    for (const Phrase& phrase : kPhrases) {
        const int bar = phrase.first_bar;
        if (bar + 7 > kBarCount || first >= 0) continue;
        const int c = centre_of(bass, bar);
        const bool has_fifth = c >= 0 && kWhiteKeys.count((c + 7) % 12);  // a major or minor triad
        if (has_fifth && c != kTonic && c == centre_of(bass, bar + 4)) first = bar, centre = c;
    }
    ASSERT_GE(first, 0) << "no eight bars centre anywhere but C";
    report("first bar of eight centred away from C", first);
    report("their centre, as a pitch class", centre);
    int authentic = 0;
    for (const Phrase& phrase : kPhrases) {
        const int last_bar = phrase.first_bar + phrase.bars - 1;
        if (last_bar < first || last_bar >= first + 8) continue;
        EXPECT_EQ(phrase.key, centre) << "phrase at bar " << phrase.first_bar;
        authentic += phrase.key == centre && phrase.cadence == Cadence::kAuthentic;
    }
    EXPECT_GE(authentic, 1);
}

// The climax comes late: the melody's highest note, the highest of the
// piece, is first heard in the last quarter of the song.
TEST(SongMusic, TheHighestNoteIsFirstReachedInTheLastQuarter) {
    const std::vector<Voice> melody = outer_voices().melody;
    const auto top = std::max_element(melody.begin(), melody.end(), [](const Voice& a, const Voice& b) {
        return a.note < b.note;  // the first of the highest
    });
    const double at = static_cast<double>(top->tick - kUpbeatTick) / (kEndTick - kUpbeatTick);
    report("highest melody note", top->note);
    report("share of the song before it is first heard", at);
    EXPECT_EQ(top->note, *std::max_element(tables::pitches, tables::pitches + tables::event_count));
    EXPECT_GE(at, 0.75);
}

// The notes of one voice in `bars` bars from `first_bar`, ticks counted from
// that bar's start.
std::vector<Voice> line_of(const std::vector<Voice>& voice, int first_bar, int bars) {
    std::vector<Voice> line;
    for (const Voice& v : voice) {
        if (v.tick >= bar_start(first_bar) && v.tick < bar_start(first_bar + bars)) {
            line.push_back({v.tick - bar_start(first_bar), v.note});
        }
    }
    return line;
}

// The same tune: the same rhythm and the same moves along the scale, at any
// pitch.
bool same_tune(const std::vector<Voice>& a, const std::vector<Voice>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].tick != b[i].tick ||
            scale_step(a[i].note) - scale_step(b[i].note) != scale_step(a[0].note) - scale_step(b[0].note)) {
            return false;
        }
    }
    return true;
}

// The tune in a lower voice: a phrase whose bass, in all but its last bar
// (where it makes its cadence), is the melody of an earlier phrase, at least
// three notes a bar, while its own top voice is something else and a higher
// note strikes over every one of its notes.
TEST(SongMusic, ATuneReturnsInTheBassUnderAnAccompaniment) {
    const OuterVoices voices = outer_voices();
    const std::vector<Onset> onsets = note_onsets();
    int tunes = 0;
    for (const Phrase& phrase : kPhrases) {
        const int bars = phrase.bars - 1;
        const std::vector<Voice> bass = line_of(voices.bass, phrase.first_bar, bars);
        if (static_cast<int>(bass.size()) < 3 * bars) continue;
        for (const Phrase& earlier : kPhrases) {
            if (earlier.first_bar >= phrase.first_bar) break;
            const std::vector<Voice> tune = line_of(voices.melody, earlier.first_bar, bars);
            if (!same_tune(bass, tune) || same_tune(line_of(voices.melody, phrase.first_bar, bars), tune)) continue;
            for (std::size_t i = 0; i < bass.size(); ++i) {
                const int from = bar_start(phrase.first_bar) + bass[i].tick;
                const int to = i + 1 < bass.size() ? bar_start(phrase.first_bar) + bass[i + 1].tick
                                                   : bar_start(phrase.first_bar + bars);
                EXPECT_TRUE(std::any_of(
                    onsets.begin(), onsets.end(),
                    [&](const Onset& o) { return o.tick >= from && o.tick < to && o.top() > bass[i].note; }))
                    << "nothing above the tune's note at tick " << from;
            }
            report("first bar of the tune in the bass", phrase.first_bar);
            report("first bar of the phrase whose tune it is", earlier.first_bar);
            report("notes of the tune in the bass", static_cast<double>(bass.size()));
            ++tunes;
        }
    }
    EXPECT_GE(tunes, 1);
}

// The piece closes on the full tonic chord after its dominant: the beats
// from the tonic's arrival to the end hold its three pitch classes and no
// other, the final onset stands on the tonic root with the root in the
// melody too and the third between them, and the beat before the arrival is
// the dominant on its root.
TEST(SongMusic, EndsOnTheFullTonicAfterTheDominant) {
    const std::vector<Onset> onsets = note_onsets();
    const Onset& last = onsets.back();
    EXPECT_EQ(last.bottom() % 12, kTonic);
    EXPECT_EQ(last.top() % 12, kTonic);
    EXPECT_TRUE(within(last.classes(), kTonicTriad));
    // Its three notes hold the tonic's third between the roots: a full
    // chord, not an open fifth.
    const int third = kScale[(scale_step(kTonic) + 2) % 7];
    EXPECT_EQ(last.notes.size(), 3u);
    EXPECT_EQ(last.classes(), (std::set<int>{kTonic, third}));

    const int final_beat = beat_of(last.tick);
    std::vector<std::set<int>> struck(final_beat + 1);  // every note, melody included
    for (const Onset& onset : onsets) {
        for (int pc : onset.classes()) struck[beat_of(onset.tick)].insert(pc);
    }
    int arrival = final_beat;
    while (arrival > 0 && within(struck[arrival - 1], kTonicTriad)) --arrival;
    std::set<int> closing;
    for (int beat = arrival; beat <= final_beat; ++beat) closing.insert(struck[beat].begin(), struck[beat].end());
    report("beats of the closing tonic", final_beat - arrival + 1);
    EXPECT_EQ(closing, kTonicTriad);
    const Harmony before = beat_harmonies()[arrival - 1];
    EXPECT_TRUE(within(before.classes, kDominantSeventh));
    EXPECT_EQ(before.bass % 12, kDominant);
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
        double block[driver::BLOCK_SAMPLES];
        driver::run_song(
            driver,
            [&] {
                ++out.starts;
                out.starts_on_sounding += bank.playing[driver.next_osc] != 0;
            },
            [&](int count) {
                driver.next_samples(block, count);
                for (int i = 0; i < count; ++i) {
                    const double v = driver::scaled_mix(block[i]);
                    const int byte = driver::to_byte(block[i]);
                    ++out.bytes;
                    out.clipped_high += v >= 128.0;
                    out.clipped_low += v < -127.0;
                    out.lowest = std::min(out.lowest, v);
                    out.highest = std::max(out.highest, v);
                    out.lowest_byte = std::min(out.lowest_byte, byte);
                    out.highest_byte = std::max(out.highest_byte, byte);
                }
                return true;
            });
        return out;
    }();
    return r;
}

TEST(SongRender, LengthAndOscillatorReuse) {
    const Rendering& r = rendering();
    report("bytes rendered", static_cast<double>(r.bytes));
    report("event starts", r.starts);
    report("starts on a still-sounding oscillator", r.starts_on_sounding);
    // A byte for each of the 82 samples of every tick up to the end marker,
    // and an oscillator started for every event, the end marker's too.
    EXPECT_EQ(r.bytes, static_cast<long>(kEndTick) * driver::TICKS_LIMIT);
    EXPECT_EQ(r.starts, tables::event_count);
    // snapshot: the first tables' count, which every revision keeps.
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
    // snapshot: the extremes of the first tables' mix, which every revision
    // keeps.
    EXPECT_EQ(r.clipped_high, 0);
    EXPECT_EQ(r.clipped_low, 7);
    EXPECT_NEAR(r.lowest, -143.8, 0.05);
    EXPECT_GE(r.highest, 116.0);
    EXPECT_LT(r.highest, 117.0);
    EXPECT_EQ(r.lowest_byte, 1);
    EXPECT_EQ(r.highest_byte, 244);
}

}  // namespace
