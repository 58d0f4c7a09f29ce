// How a song's piano roll is drawn, by the web page (which reads these from
// the page's module) and by tools/plot_song (docs/song.svg): time across,
// note numbers up, every onset a mark one sixteenth of the built-in song
// long, shaded by the voices that strike it in unison.
#pragma once

namespace piano_roll {

inline constexpr double PIXELS_PER_TICK = 0.05;  // a sixteenth is 3 pixels
inline constexpr int ROW_HEIGHT = 6;             // a semitone
inline constexpr int LEFT = 40;                  // the note names' margin
inline constexpr int RIGHT = 20;                 // the margin after the end
inline constexpr int MARK_TICKS = 60;            // the built-in song's sixteenth; plot_song checks it
inline constexpr int FONT_SIZE = 10;
inline constexpr const char* BACKGROUND = "white";
inline constexpr const char* OCTAVE_LINE = "#eee";  // at every C and A
inline constexpr const char* LABEL = "#999";        // their names

// The note names, empty for the black keys.
inline constexpr const char* NOTE_NAMES[12] = {"C", "", "D", "", "E", "F", "", "G", "", "A", "", "B"};

// A mark struck by one voice, by two in unison, by three or more: its fill
// and, for the unisons, its outline.
struct MarkStyle {
    const char* fill;
    const char* stroke;  // nullptr: none
    double stroke_width;
};
inline constexpr MarkStyle MARKS[3] = {
    {"#7aa6d6", nullptr, 0.0},
    {"#1f4e8c", "#0b1f3a", 0.8},
    {"#b3261e", "#3a0b08", 1.2},
};
inline constexpr const char* LEGEND = "one voice: light; two in unison: dark, outlined; three: red";

}  // namespace piano_roll
