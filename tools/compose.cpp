// compose: writes data/song.cpp, the built-in song, from the plan in
// tools/song_plan.h. Each bar's melody is read note by note; the bass and
// the chord tones under it come from the bar's chords and texture; repeats
// copy an earlier bar, moved along the scale if asked. The events of one
// tick are written in ascending note order, and the end marker (note 0)
// closes the song one beat after the final chord.
//
//   compose                 writes data/song.cpp to standard output
//   compose --events [BAR:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY]]] ...]
//                           lists the events instead, "tick note" a line,
//                           with other marks tried for the bars named: a
//                           view of the plan while it is being changed
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tools/song_plan.h"
#include "tools/source_writer.h"

namespace {

using namespace song_plan;

struct Event {
    int tick;
    int note;
};

[[noreturn]] void fail(int bar, const std::string& what) {
    std::fprintf(stderr, "compose: bar %d: %s\n", bar, what.c_str());
    std::exit(1);
}

// Steps of the white-key scale: C D E F G A B, as semitones above C.
constexpr int kStepSemitones[7] = {0, 2, 4, 5, 7, 9, 11};

// A white-key note counted in scale steps from C-1: 7 x octave + letter.
int step_of_letter(char letter) {
    static const std::string letters = "cdefgab";
    const auto at = letters.find(letter);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int note_of_step(int step) { return 12 * (step / 7) + kStepSemitones[step % 7]; }

int step_of_note(int note) {
    for (int s = 0; s < 7; ++s) {
        if (kStepSemitones[s] == note % 12) {
            return 7 * (note / 12) + s;
        }
    }
    return -1;
}

// "e5" -> note 76. Octave numbers as in A4 = note 69.
int parse_note(int bar, const std::string& name) {
    if (name.size() != 2 || step_of_letter(name[0]) < 0 || name[1] < '0' || name[1] > '9') {
        fail(bar, "not a note: " + name);
    }
    return note_of_step(7 * (name[1] - '0' + 1) + step_of_letter(name[0]));
}

// A diatonic chord: its root as a scale step 0..6, whether it has a seventh,
// and whether its bass is the high one (a "^": C3..B3 in place of A2..G3).
struct Chord {
    int root;
    bool seventh;
    bool high_bass;

    bool contains(int note) const {
        const int degree = (step_of_note(note) % 7 - root + 7) % 7;
        return degree == 0 || degree == 2 || degree == 4 || (seventh && degree == 6);
    }
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '|') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (std::string("()[]{}").find(c) != std::string::npos) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            words.emplace_back(1, c);
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::vector<Chord> parse_chords(int bar, const char* text) {
    std::vector<Chord> chords;
    for (const std::string& symbol : split(text)) {
        const int root = step_of_letter(static_cast<char>(symbol[0] - 'A' + 'a'));
        if (root < 0) fail(bar, "not a chord: " + symbol);
        chords.push_back({root, symbol.find('7') != std::string::npos, symbol.back() == '^'});
    }
    return chords;
}

// A melody note: where it starts (ticks into the bar), and its sixteenth
// slot when it starts on the sixteenth grid (-1 inside an ornament).
struct MelodyNote {
    int offset;
    int note;
    int slot;
};

// The ornaments of the melody notation: brackets, length in sixteenths,
// and the lengths of their notes in ticks.
struct Ornament {
    char open;
    char close;
    int slots;
    std::vector<int> lengths;
};

const std::vector<Ornament>& ornaments() {
    static const std::vector<Ornament> all = {
        {'(', ')', 1, {kSixteenth / 3, kSixteenth / 3, kSixteenth / 3}},      // triplet
        {'[', ']', 1, {kSixteenth / 2, kSixteenth / 2}},                      // thirty-seconds
        {'{', '}', 2, {kSixteenth * 3 / 2, kSixteenth / 6, kSixteenth / 6,  // dotted note
                       kSixteenth / 6}},                                      // and turn
    };
    return all;
}

// Reads a melody in the plan's notation; checks it fills `slots` sixteenths.
std::vector<MelodyNote> parse_melody(int bar, const char* text, int slots) {
    const std::vector<std::string> words = split(text);
    std::vector<MelodyNote> notes;
    int slot = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto ornament = std::find_if(ornaments().begin(), ornaments().end(),
                                           [&](const Ornament& o) { return word[0] == o.open; });
        if (ornament != ornaments().end()) {
            int offset = slot * kSixteenth;
            for (std::size_t k = 0; k < ornament->lengths.size(); ++k) {
                if (++i >= words.size()) fail(bar, "unfinished ornament");
                notes.push_back({offset, parse_note(bar, words[i]), k == 0 ? slot : -1});
                offset += ornament->lengths[k];
            }
            if (++i >= words.size() || words[i][0] != ornament->close) {
                fail(bar, "ornament with the wrong number of notes");
            }
            slot += ornament->slots;
            continue;
        }
        // A note, then one '-' for each further sixteenth it lasts.
        const std::size_t dash = word.find('-');
        const std::size_t held = dash == std::string::npos ? 0 : word.size() - dash;
        if (held > 0 && word.find_first_not_of('-', dash) != std::string::npos) fail(bar, "not a note: " + word);
        notes.push_back({slot * kSixteenth, parse_note(bar, word.substr(0, dash)), slot});
        slot += 1 + static_cast<int>(held);
    }
    if (slot != slots) {
        fail(bar, "melody fills " + std::to_string(slot) + " sixteenths, not " + std::to_string(slots));
    }
    return notes;
}

// Places the scale step `step` (0..6) in the bass register: A2..G3, or
// C3..B3 for a high bass.
int bass_note(int step, bool high) {
    int note = note_of_step(7 * 4 + step);  // C3 .. B3
    if (!high && note > 55) note -= 12;     // A3, B3 -> A2, B2
    return note;
}

// Extra voices in unison at one melody note, as the plan's unison mark says.
struct Unison {
    int melody = 0;  // copies of the melody note
    int bass = 0;    // copies of the bass note
};

Unison parse_unison(int bar, const char* marks, int slot) {
    const std::string s = marks;
    if (s.empty()) return {};
    if (slot >= static_cast<int>(s.size())) fail(bar, "unison string too short");
    switch (s[slot]) {
        case '.': return {0, 0};
        case '2': return {1, 0};
        case '3': return {2, 0};
        case 'b': return {1, 1};
        case 'B': return {2, 1};
        default: fail(bar, std::string("bad unison mark ") + s[slot]);
    }
}

int parse_texture(int bar, const char* marks, int slot) {
    const char c = marks[slot];
    if (c == '.') return 0;
    if (c < '1' || c > '7') fail(bar, std::string("bad texture mark ") + c);
    return c - '0';
}

int parse_gap(int bar, const char* marks, int slot) {
    const std::string s = marks;
    if (s.empty()) return 0;
    if (slot >= static_cast<int>(s.size())) fail(bar, "spacing string too short");
    if (s[slot] == '.') return 0;
    if (s[slot] < '1' || s[slot] > '3') fail(bar, std::string("bad spacing mark ") + s[slot]);
    return s[slot] - '0';
}

// The notes that sound with one melody note: `count` accompaniment voices.
// The first takes the bass (the chord root on the beat and on its last
// sixteenth, the fifth on the two between);
// the unison voices double the melody or the bass; the others take chord
// tones under the melody, tones missing from the chord first, after leaving
// out the `gap` chord tones nearest below it.
std::vector<int> accompaniment(int bar, const Chord& chord, int slot, int melody, int count, Unison unison,
                               int gap) {
    std::vector<int> notes;
    const int inner = count - 1 - unison.melody - unison.bass;
    if (count == 0 && unison.melody + unison.bass == 0) return notes;
    if (inner < 0) fail(bar, "more unisons than accompaniment voices");
    const bool on_root = slot % 4 == 0 || slot % 4 == 3;
    const int bass = bass_note(on_root ? chord.root : (chord.root + 4) % 7, chord.high_bass);
    notes.insert(notes.end(), 1 + unison.bass, bass);
    std::vector<int> candidates;  // chord tones between bass and melody, highest first
    for (int note = melody - 1; note > bass; --note) {
        if (step_of_note(note) >= 0 && chord.contains(note)) candidates.push_back(note);
    }
    candidates.erase(candidates.begin(), candidates.begin() + std::min<std::size_t>(gap, candidates.size()));
    auto has_class = [&](int note) {
        if (note % 12 == melody % 12) return true;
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

// The events of one bar written out in the plan's notation, ticks relative
// to the bar's start.
std::vector<Event> expand_bar(int bar, const Bar& plan, int slots) {
    const std::vector<Chord> chords = parse_chords(bar, plan.chords);
    const std::vector<MelodyNote> melody = parse_melody(bar, plan.melody, slots);
    if (static_cast<int>(chords.size()) != slots / 4) fail(bar, "one chord a beat");
    if (static_cast<int>(std::string(plan.texture).size()) != slots) fail(bar, "one texture mark a sixteenth");
    std::vector<bool> starts(slots, false);
    std::vector<Event> events;
    for (const MelodyNote& m : melody) {
        events.push_back({m.offset, m.note});
        if (m.slot < 0) continue;
        starts[m.slot] = true;
        const Chord& chord = chords[m.slot / 4];
        for (int note : accompaniment(bar, chord, m.slot, m.note, parse_texture(bar, plan.texture, m.slot),
                                      parse_unison(bar, plan.unison, m.slot), parse_gap(bar, plan.spacing, m.slot))) {
            events.push_back({m.offset, note});
        }
    }
    for (int slot = 0; slot < slots; ++slot) {
        const Unison unison = parse_unison(bar, plan.unison, slot);
        if (!starts[slot] && (parse_texture(bar, plan.texture, slot) > 0 || unison.melody + unison.bass > 0)) {
            fail(bar, "accompaniment where no melody note starts, sixteenth " + std::to_string(slot));
        }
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

// "45:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY]]]": other marks for bar 45.
void try_marks(std::vector<Bar>& plan, char* arg) {
    std::vector<char*> fields{arg};
    for (char* c = arg; *c; ++c) {
        if (*c == ':') {
            *c = '\0';
            fields.push_back(c + 1);
        }
    }
    const int bar = std::atoi(fields[0]);
    if (fields.size() < 3 || fields.size() > 6 || bar < 1 || bar > kBarCount) {
        fail(bar, "not BAR:TEXTURE:UNISON[:SPACING[:CHORDS[:MELODY]]]");
    }
    Bar& marks = plan[bar - 1];
    marks.texture = fields[1];
    marks.unison = fields[2];
    if (fields.size() > 3) marks.spacing = fields[3];
    if (fields.size() > 4) marks.chords = fields[4];
    if (fields.size() > 5) marks.melody = fields[5];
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
