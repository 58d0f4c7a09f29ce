/*
 * Turns the plan's text into numbers for the composer. Chords and melodies are first cut into
 * words by one splitter, then read word by word; texture, unison and spacing are read one
 * character at a time by slot. Pitches pass through scale steps, seven to an octave, so that chord
 * tones can be found by counting letters. Nothing is kept between calls except constant tables,
 * and a reader that fails may leave its output partly filled.
 */
#include "tools/song_notation.h"

#include <algorithm>

#include "tools/song_plan.h"

namespace song_notation {

namespace {

// Steps of the white-key scale: C D E F G A B, as semitones above C.
constexpr int kStepSemitones[7] = {0, 2, 4, 5, 7, 9, 11};

// Only lower-case letters match; parse_chords shifts its capitals down before calling.
int step_of_letter(char letter) {
    static const std::string letters = "cdefgab";
    const auto at = letters.find(letter);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

// "e5" -> note 76. Octave numbers as in A4 = note 69.
bool parse_note(const std::string& name, int& note, std::string& error) {
    // The length is tested first, which makes the two index reads valid. Sharps, flats and
    // two-digit octaves are all refused.
    if (name.size() != 2 || step_of_letter(name[0]) < 0 || name[1] < '0' || name[1] > '9') {
        error = "not a note: " + name;
        return false;
    }
    // The + 1 is there because steps count from octave -1: "e5" gives 7 * 6 + 2 = 44, which
    // note_of_step turns into 12 * 6 + 4 = 76.
    note = note_of_step(7 * (name[1] - '0' + 1) + step_of_letter(name[0]));
    return true;
}

// Spaces and bars separate words and vanish, while each bracket becomes a word of its own even
// when it touches a note: "(d6 e6" gives "(", "d6", "e6". No word is ever empty, so callers may
// read the first character unchecked.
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

// The ornaments of the melody notation: brackets, length in sixteenths,
// and the lengths of their notes in ticks.
struct Ornament {
    char open;
    char close;
    int slots;
    std::vector<int> lengths;
};

// The lengths of each ornament must add up to its slots times kSixteenth, because parse_melody
// advances by slots alone: the turn is 90 + 10 + 10 + 10 = 120 ticks, two sixteenths. One static
// table is returned by reference, so iterators from separate calls can be compared.
const std::vector<Ornament>& ornaments() {
    using song_plan::kSixteenth;
    static const std::vector<Ornament> all = {
        {'(', ')', 1, {kSixteenth / 3, kSixteenth / 3, kSixteenth / 3}},  // triplet
        {'[', ']', 1, {kSixteenth / 2, kSixteenth / 2}},                  // thirty-seconds
        {'{',
         '}',
         2,
         {kSixteenth * 3 / 2, kSixteenth / 6, kSixteenth / 6,  // dotted note
          kSixteenth / 6}},                                    // and turn
    };
    return all;
}

// The mark of `slot` in an optional mark string ('.' when it is empty).
bool mark_at(const char* marks, int slot, const char* what, char& mark, std::string& error) {
    const std::string s = marks;
    if (s.empty()) {
        mark = '.';
        return true;
    }
    // Only a wholly empty string may stand for dots; one that stops early is an error.
    if (slot >= static_cast<int>(s.size())) {
        error = std::string(what) + " string too short";
        return false;
    }
    mark = s[slot];
    return true;
}

// A mark that counts: '.' for 0, or a digit from '1' to `max_char`.
bool count_mark(char c, char max_char, const char* what, int& value, std::string& error) {
    if (c == '.') {
        value = 0;
        return true;
    }
    // A written '0' is refused too, as '.' is the only way to say none.
    if (c < '1' || c > max_char) {
        error = std::string("bad ") + what + " mark " + c;
        return false;
    }
    value = c - '0';
    return true;
}

}  // namespace

// Expects a step of 0 or more, since a negative remainder would index before the table.
int note_of_step(int step) { return 12 * (step / 7) + kStepSemitones[step % 7]; }

// The inverse of note_of_step: 71 has remainder 11, the seventh entry, and gives 7 * 5 + 6 = 41.
int step_of_note(int note) {
    for (int s = 0; s < 7; ++s) {
        if (kStepSemitones[s] == note % 12) {
            return 7 * (note / 12) + s;
        }
    }
    return -1;
}

bool Chord::contains(int note) const {
    // Counts letters up from the root, whatever the octave; adding 7 keeps the difference from
    // going negative. C over an F chord is (0 - 3 + 7) % 7 = 4, the fifth. Expects a white key.
    const int degree = (step_of_note(note) % 7 - root + 7) % 7;
    return degree == 0 || degree == 2 || degree == 4 || (seventh && degree == 6);
}

bool parse_chords(const char* text, std::vector<Chord>& chords, std::string& error) {
    chords.clear();
    for (const std::string& symbol : split(text)) {
        // Minor is not read from the text: "Am" and "A" give the same chord, because the scale
        // decides the third.
        const int root = step_of_letter(static_cast<char>(symbol[0] - 'A' + 'a'));
        if (root < 0) {
            error = "not a chord: " + symbol;
            return false;
        }
        const std::size_t slash = symbol.find('/');
        int bass = -1;
        if (slash != std::string::npos) {
            // A slash with nothing after it yields -1 and fails just below, as does a letter
            // outside A to G.
            bass = slash + 1 < symbol.size() ? step_of_letter(static_cast<char>(symbol[slash + 1] - 'A' + 'a')) : -1;
            if (bass < 0) {
                error = "not a bass under a chord: " + symbol;
                return false;
            }
        }
        // The '7' may stand anywhere in the symbol, but '^' counts only as its last character.
        // "Dm7" becomes root 1 with a seventh, "C/E" root 0 with bass 2.
        chords.push_back({root, symbol.find('7') != std::string::npos, symbol.back() == '^', bass});
    }
    return true;
}

// Walks the words with `slot` as the running position in sixteenths; each note's tick offset is
// derived from it.
bool parse_melody(const char* text, int slots, std::vector<MelodyNote>& notes, std::string& error) {
    using song_plan::kSixteenth;
    const std::vector<std::string> words = split(text);
    notes.clear();
    int slot = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto ornament = std::find_if(ornaments().begin(), ornaments().end(),
                                           [&](const Ornament& o) { return word[0] == o.open; });
        if (ornament != ornaments().end()) {
            int offset = slot * kSixteenth;
            for (std::size_t k = 0; k < ornament->lengths.size(); ++k) {
                // Steps the outer loop's own index, so the ornament's words are consumed here. One
                // note too few makes the closing bracket arrive as a note, which parse_note
                // refuses.
                if (++i >= words.size()) {
                    error = "unfinished ornament";
                    return false;
                }
                int note = 0;
                if (!parse_note(words[i], note, error)) return false;
                // Only the first note lies on the grid. A turn at slot 8 gives offsets 480, 570,
                // 580 and 590, with slots 8, -1, -1, -1.
                notes.push_back({offset, note, k == 0 ? slot : -1});
                offset += ornament->lengths[k];
            }
            if (++i >= words.size() || words[i][0] != ornament->close) {
                error = "ornament with the wrong number of notes";
                return false;
            }
            slot += ornament->slots;
            continue;
        }
        // A note, then one '-' for each further sixteenth it lasts.
        const std::size_t dash = word.find('-');
        // "e5--" has its dash at 2 and size 4, so it is held for 2 and fills 3 slots.
        const std::size_t held = dash == std::string::npos ? 0 : word.size() - dash;
        // Nothing but dashes may follow the first one, so "e5-f5" without a space is an error.
        if (held > 0 && word.find_first_not_of('-', dash) != std::string::npos) {
            error = "not a note: " + word;
            return false;
        }
        int note = 0;
        if (!parse_note(word.substr(0, dash), note, error)) return false;
        notes.push_back({slot * kSixteenth, note, slot});
        slot += 1 + static_cast<int>(held);
    }
    // The only check on the bar's length, made once at the end; it catches both short and overfull
    // melodies.
    if (slot != slots) {
        error = "melody fills " + std::to_string(slot) + " sixteenths, not " + std::to_string(slots);
        return false;
    }
    return true;
}

bool parse_texture(const char* marks, int slot, int& voices, std::string& error) {
    // Reads the mark directly, without the empty-string rule of the other two, so `marks` must
    // reach `slot`.
    return count_mark(marks[slot], '7', "texture", voices, error);
}

bool parse_unison(const char* marks, int slot, Unison& unison, std::string& error) {
    char c = '.';
    if (!mark_at(marks, slot, "unison", c, error)) return false;
    switch (c) {
        case '.': unison = {0, 0}; return true;
        // The counts are copies on top of the original voice, hence one less than the mark's
        // digit.
        case '2': unison = {1, 0}; return true;
        case '3': unison = {2, 0}; return true;
        case 'b': unison = {1, 1}; return true;
        case 'B': unison = {2, 1}; return true;
        default: error = std::string("bad unison mark ") + c; return false;
    }
}

bool parse_gap(const char* marks, int slot, int& gap, std::string& error) {
    char c = '.';
    if (!mark_at(marks, slot, "spacing", c, error)) return false;
    // An empty string has become '.' by now and so gives a gap of 0.
    return count_mark(c, '3', "spacing", gap, error);
}

}  // namespace song_notation
