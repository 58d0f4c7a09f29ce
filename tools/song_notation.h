// The note notation of the song plan (tools/song_plan.h): white-key notes
// counted in scale steps, chord symbols, melodies with their ornaments, and
// the per-sixteenth marks of texture, unison and spacing. Every reader
// returns false and says what is wrong in `error` when the text is not in
// the notation; the composer names the bar.
#pragma once

#include <string>
#include <vector>

namespace song_notation {

// A white-key note counted in scale steps from C-1: 7 x octave + letter
// (C D E F G A B = 0..6).
int note_of_step(int step);
// The scale step of a white-key note, -1 for a black key.
int step_of_note(int note);

// A diatonic chord: its root as a scale step 0..6, whether it has a
// seventh, whether its bass lies high (C3..B3 instead of A2..G3), and the
// scale step its bass keeps all beat long ("C/E": 2), -1 when the bass
// takes the root and the fifth.
struct Chord {
    int root;
    bool seventh;
    bool high_bass;
    int bass = -1;

    bool contains(int note) const;
};

// "Am Dm7 G^ C/E": one chord a word.
bool parse_chords(const char* text, std::vector<Chord>& chords, std::string& error);

// A melody note: where it starts (ticks into the bar), and its sixteenth
// slot when it starts on the sixteenth grid (-1 inside an ornament).
struct MelodyNote {
    int offset;
    int note;
    int slot;
};

// Reads a melody; it must fill `slots` sixteenths.
bool parse_melody(const char* text, int slots, std::vector<MelodyNote>& notes, std::string& error);

// Extra voices in unison at one melody note, as a unison mark says.
struct Unison {
    int melody = 0;  // copies of the melody note
    int bass = 0;    // copies of the bass note
};

// The marks of sixteenth `slot`: accompaniment voices (texture, 0..7), unison
// copies and the chord tones left out under the melody (spacing, 0..3). An
// empty unison or spacing string reads as all '.'.
bool parse_texture(const char* marks, int slot, int& voices, std::string& error);
bool parse_unison(const char* marks, int slot, Unison& unison, std::string& error);
bool parse_gap(const char* marks, int slot, int& gap, std::string& error);

}  // namespace song_notation
