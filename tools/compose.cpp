// compose: writes data/song.cpp, the built-in song, from the plan in
// tools/song_plan.h. Each bar's melody is read note by note; the bass and
// the chord tones under it come from the bar's chords and texture, or, in a
// bar with a tune, the tune is the bass and the chord tones lie between it
// and the melody; repeats copy an earlier bar, moved along the scale if
// asked. The events of one
// tick are written in ascending note order, and the end marker (note 0)
// closes the song one beat after the final chord.
//
//   compose                 writes data/song.cpp to standard output
//   compose --events [BAR:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY[:TUNE]]]]] ...
//                           lists the events instead, "tick note" a line,
//                           with other marks tried for the bars named: a
//                           view of the plan while it is being changed
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "programs/source_writer.h"
#include "tools/song_notation.h"
#include "tools/song_plan.h"

namespace {

using namespace song_plan;
using song_notation::Chord;
using song_notation::MelodyNote;
using song_notation::note_of_step;
using song_notation::step_of_note;
using song_notation::Unison;

struct Event {
    int tick;
    int note;
};

[[noreturn]] void fail(int bar, const std::string& what) {
    std::fprintf(stderr, "compose: bar %d: %s\n", bar, what.c_str());
    std::exit(1);
}

// Reads one of the plan's texts or marks, or stops with the bar named.
void check(int bar, bool ok, const std::string& error) {
    if (!ok) fail(bar, error);
}

std::vector<Chord> parse_chords(int bar, const char* text) {
    std::vector<Chord> chords;
    std::string error;
    check(bar, song_notation::parse_chords(text, chords, error), error);
    return chords;
}

std::vector<MelodyNote> parse_melody(int bar, const char* text, int slots) {
    std::vector<MelodyNote> notes;
    std::string error;
    check(bar, song_notation::parse_melody(text, slots, notes, error), error);
    return notes;
}

// Places the scale step `step` (0..6) in the bass register: A2..G3, or
// C3..B3 for a high bass.
int bass_note(int step, bool high) {
    int note = note_of_step(7 * 4 + step);  // C3 .. B3
    if (!high && note > 55) note -= 12;     // A3, B3 -> A2, B2
    return note;
}

// The bass at sixteenth `slot`: the chord's own bass note if it names one,
// else the root on the beat and on its last sixteenth, the fifth between.
int bass_of(const Chord& chord, int slot) {
    if (chord.bass >= 0) return bass_note(chord.bass, chord.high_bass);
    const bool on_root = slot % 4 == 0 || slot % 4 == 3;
    return bass_note(on_root ? chord.root : (chord.root + 4) % 7, chord.high_bass);
}

Unison parse_unison(int bar, const char* marks, int slot) {
    Unison unison;
    std::string error;
    check(bar, song_notation::parse_unison(marks, slot, unison, error), error);
    return unison;
}

int parse_texture(int bar, const char* marks, int slot) {
    int voices = 0;
    std::string error;
    check(bar, song_notation::parse_texture(marks, slot, voices, error), error);
    return voices;
}

int parse_gap(int bar, const char* marks, int slot) {
    int gap = 0;
    std::string error;
    check(bar, song_notation::parse_gap(marks, slot, gap, error), error);
    return gap;
}

// The notes that sound with one melody note: `count` accompaniment voices.
// The first is the bass, `bass`, struck only if `strike_bass` (in a bar with
// a tune the tune is the bass, struck where its notes start and held
// between); the unison voices double the melody or the bass; the others take
// chord tones between the bass and the melody, tones missing from the chord
// (the bass's held one counted) first, after leaving out the `gap` chord
// tones nearest below the melody.
std::vector<int> accompaniment(int bar, const Chord& chord, int melody, int count, Unison unison, int gap, int bass,
                               bool strike_bass) {
    std::vector<int> notes;
    const int inner = count - 1 - unison.melody - unison.bass;
    if (count == 0 && unison.melody + unison.bass == 0) return notes;
    if (inner < 0) fail(bar, "more unisons than accompaniment voices");
    if (!strike_bass && unison.bass > 0) fail(bar, "the bass doubled where the tune holds a note");
    if (bass >= melody) fail(bar, "a melody note at or below the tune under it");
    if (strike_bass) notes.insert(notes.end(), 1 + unison.bass, bass);
    std::vector<int> candidates;  // chord tones between bass and melody, highest first
    for (int note = melody - 1; note > bass; --note) {
        if (step_of_note(note) >= 0 && chord.contains(note)) candidates.push_back(note);
    }
    candidates.erase(candidates.begin(), candidates.begin() + std::min<std::size_t>(gap, candidates.size()));
    auto has_class = [&](int note) {
        if (note % 12 == melody % 12 || note % 12 == bass % 12) return true;
        return std::any_of(notes.begin(), notes.end(), [&](int n) { return n % 12 == note % 12; });
    };
    const std::size_t wanted = notes.size() + inner;
    for (int pass = 0; pass < 2 && notes.size() < wanted; ++pass) {
        for (int note : candidates) {
            if (notes.size() == wanted) break;
            if (std::find(notes.begin(), notes.end(), note) != notes.end()) continue;
            if (pass == 0 && has_class(note)) continue;
            notes.push_back(note);
        }
    }
    if (notes.size() < wanted) fail(bar, "too few chord tones under the melody");
    notes.insert(notes.end(), unison.melody, melody);
    return notes;
}

// The tune of a bar that has one: the note it sounds at each sixteenth and
// the sixteenths where its notes start. A tune keeps to the sixteenth grid.
struct Tune {
    std::vector<int> note;
    std::vector<bool> starts;
};

Tune parse_tune(int bar, const char* text, int slots) {
    Tune tune{std::vector<int>(slots, -1), std::vector<bool>(slots, false)};
    if (*text == '\0') return tune;
    const std::vector<MelodyNote> notes = parse_melody(bar, text, slots);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].slot < 0) fail(bar, "an ornament in the tune");
        const int end = i + 1 < notes.size() ? notes[i + 1].slot : slots;
        tune.starts[notes[i].slot] = true;
        for (int slot = notes[i].slot; slot < end; ++slot) tune.note[slot] = notes[i].note;
    }
    return tune;
}

// The events of one bar written out in the plan's notation, ticks relative
// to the bar's start.
std::vector<Event> expand_bar(int bar, const Bar& plan, int slots) {
    const std::vector<Chord> chords = parse_chords(bar, plan.chords);
    const std::vector<MelodyNote> melody = parse_melody(bar, plan.melody, slots);
    const Tune tune = parse_tune(bar, plan.tune, slots);
    const bool has_tune = *plan.tune != '\0';
    if (static_cast<int>(chords.size()) != slots / 4) fail(bar, "one chord a beat");
    if (static_cast<int>(std::string(plan.texture).size()) != slots) fail(bar, "one texture mark a sixteenth");
    std::vector<bool> starts(slots, false);
    std::vector<bool> held(slots, false);  // inside a held melody note
    std::vector<Event> events;
    for (std::size_t i = 0; i < melody.size(); ++i) {
        const MelodyNote& m = melody[i];
        events.push_back({m.offset, m.note});
        if (m.slot < 0) continue;
        starts[m.slot] = true;
        const bool plain = i + 1 == melody.size() || melody[i + 1].slot >= 0;
        const int next = i + 1 < melody.size() ? melody[i + 1].slot : slots;
        for (int slot = m.slot + 1; plain && slot < next; ++slot) held[slot] = true;
        const Chord& chord = chords[m.slot / 4];
        const int voices = parse_texture(bar, plan.texture, m.slot);
        if (has_tune && tune.starts[m.slot] && voices == 0) {
            fail(bar, "a tune note starts where the texture has no voice, sixteenth " + std::to_string(m.slot));
        }
        const int bass = has_tune ? tune.note[m.slot] : bass_of(chord, m.slot);
        const bool strike_bass = !has_tune || tune.starts[m.slot];
        for (int note : accompaniment(bar, chord, m.note, voices, parse_unison(bar, plan.unison, m.slot),
                                      parse_gap(bar, plan.spacing, m.slot), bass, strike_bass)) {
            events.push_back({m.offset, note});
        }
    }
    for (int slot = 0; slot < slots; ++slot) {
        const Unison unison = parse_unison(bar, plan.unison, slot);
        const int voices = parse_texture(bar, plan.texture, slot);
        if (starts[slot]) continue;
        if (voices == 0 && unison.melody + unison.bass == 0) {
            if (has_tune && tune.starts[slot]) {
                fail(bar, "a tune note starts where the texture has no voice, sixteenth " + std::to_string(slot));
            }
            continue;
        }
        // Under a held melody note the bass alone may move on; a tune moves
        // where its own notes start.
        if (!held[slot] || voices != 1 || unison.melody + unison.bass > 0 || (has_tune && !tune.starts[slot])) {
            fail(bar, "accompaniment where no melody note starts, sixteenth " + std::to_string(slot) +
                          (has_tune ? " (under a held note only a tune note starting, '1')"
                                    : " (under a held note only the bass, '1')"));
        }
        events.push_back({slot * kSixteenth, has_tune ? tune.note[slot] : bass_of(chords[slot / 4], slot)});
    }
    return events;
}

// "=25-1": bar 25 again, one scale step down.
std::vector<Event> repeat_bar(int bar, const std::string& text, const std::vector<std::vector<Event>>& bars) {
    const std::size_t sign = text.find_first_of("+-");
    const int source = std::atoi(text.substr(1, sign == std::string::npos ? std::string::npos : sign - 1).c_str());
    const int shift = sign == std::string::npos ? 0 : std::atoi(text.c_str() + sign);
    if (source < 1 || source >= bar) fail(bar, "repeats a bar not yet written: " + text);
    std::vector<Event> events = bars[source];
    for (Event& e : events) {
        e.note = note_of_step(step_of_note(e.note) + shift);
    }
    return events;
}

std::vector<Event> compose(const std::vector<Bar>& plan_bars) {
    std::vector<Event> song;
    for (const Event& e : expand_bar(0, kUpbeat, 4)) {
        song.push_back({kUpbeatTick + e.tick, e.note});
    }
    std::vector<std::vector<Event>> bars(kBarCount + 1);
    for (int bar = 1; bar <= kBarCount; ++bar) {
        const Bar& plan = plan_bars[bar - 1];
        const int slots = bar == kBarCount ? 4 : 16;
        bars[bar] = plan.melody[0] == '=' ? repeat_bar(bar, plan.melody, bars) : expand_bar(bar, plan, slots);
        for (const Event& e : bars[bar]) {
            song.push_back({bar_start(bar) + e.tick, e.note});
        }
    }
    std::stable_sort(song.begin(), song.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.note < b.note;
    });
    song.push_back({kEndTick, 0});
    return song;
}

// "45:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY[:TUNE]]]]": other marks for
// bar 45.
void try_marks(std::vector<Bar>& plan, char* arg) {
    std::vector<char*> fields{arg};
    for (char* c = arg; *c; ++c) {
        if (*c == ':') {
            *c = '\0';
            fields.push_back(c + 1);
        }
    }
    const int bar = std::atoi(fields[0]);
    if (fields.size() < 3 || fields.size() > 7 || bar < 1 || bar > kBarCount) {
        fail(bar, "not BAR:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY[:TUNE]]]]");
    }
    Bar& marks = plan[bar - 1];
    marks.texture = fields[1];
    marks.unison = fields[2];
    if (fields.size() > 3) marks.spacing = fields[3];
    if (fields.size() > 4) marks.chords = fields[4];
    if (fields.size() > 5) marks.melody = fields[5];
    if (fields.size() > 6) marks.tune = fields[6];
}

}  // namespace

// With --events, lists "tick note" lines instead, whatever their number: a
// view of the plan while it is being changed. Each further argument tries
// other marks for one bar (see try_marks).
int main(int argc, char** argv) {
    std::vector<Bar> plan(std::begin(kBars), std::end(kBars));
    const bool list = argc > 1 && std::string(argv[1]) == "--events";
    for (int i = 2; list && i < argc; ++i) try_marks(plan, argv[i]);
    const std::vector<Event> song = compose(plan);
    if (list) {
        for (const Event& e : song) std::printf("%d %d\n", e.tick, e.note);
        return 0;
    }
    if (song.size() != kSongEvents) {
        std::fprintf(stderr, "compose: the plan makes %zu events, the song's frame holds %zu\n", song.size(),
                     kSongEvents);
        return 1;
    }
    std::vector<std::uint16_t> times;
    std::vector<std::uint16_t> pitches;
    for (const Event& e : song) {
        times.push_back(static_cast<std::uint16_t>(e.tick));
        pitches.push_back(static_cast<std::uint16_t>(e.note));
    }
    SourceWriter out("tools/compose", "data/song.h");
    out.song(times, pitches);
    return out.finish() ? 0 : 1;
}
