// The built-in song as a musician's plan: a Toccatina in A minor, 4/4 with a
// one-beat upbeat, in sixteenths. tools/compose turns this plan into the
// event tables of data/song.cpp; the song test reads the bar grid and the
// phrases from here.
//
// Every bar is one row of four strings, or five with a spacing:
//
//   chords   one chord a beat: "Am Am Dm Dm". Only white keys sound, so a
//            chord is its root letter, built from thirds of the scale; a "7"
//            adds the diatonic seventh ("G7", "Dm7", "Fmaj7"). The bass lies
//            in A2..G3; a "^" moves it to C3..B3 (for sequences that fall).
//   melody   the top voice, beats separated by "|" for the eye.
//              e5    a sixteenth (note names as in A4 = 440 Hz = note 69)
//              e5-   an eighth; every further "-" adds a sixteenth
//              (c5 d5 c5)     a sixteenth-note triplet, in one sixteenth
//              [c5 d5]        two thirty-seconds, in one sixteenth
//              {e5 f5 e5 d5}  a dotted sixteenth and a quick three-note
//                             turn, together one eighth
//            or a repeat: "=9" plays bar 9 again, "=25-1" plays bar 25
//            moved one step down the scale (all voices, a sequence).
//   texture  one character a sixteenth: how many accompaniment voices join
//            the melody note that starts there. '.' none; '1' the bass alone;
//            '2'..'7' the bass and 1..6 more voices, chord tones close under
//            the melody (tones the chord still lacks first) or unisons. The
//            bass takes the chord root on the beat and on its last
//            sixteenth, the fifth on the two sixteenths between.
//   unison   one character a sixteenth: which of those voices double
//            another in unison instead of adding a chord tone. '.' none;
//            '2' the melody doubled; '3' the melody tripled; 'b' the melody
//            and the bass doubled; 'B' the melody tripled and the bass
//            doubled. An empty string is all '.'.
//   spacing  (optional) one character a sixteenth: '1'..'3' leave out that
//            many chord tones between the melody and the voices under it,
//            for a wider chord ('.' or an empty string: close).
//
// Accompaniment sounds only where a melody note starts, so the melody is
// always the top and every onset carries it.
//
// Tuned choices. The plan is music first, but some marks were set so that
// the whole song meets its figures exactly:
//  - the textures and unisons of bars 1-32 give the counts of notes a tick
//    (231 single notes, 117 pairs, ... four chords of eight) and of doubled
//    and tripled notes; the bare bass of A and of bars 17-20 thins the
//    texture so that 290 notes, and the end marker, start on a silent
//    oscillator (the texture marks of bars 3, 4, 8, 15 and 16 set that
//    number exactly);
//  - the textures and unisons of bars 33-51, the Em with its high bass at
//    the start of bar 46 and the run d6 e6 f6 e6 ending bar 45 place the
//    loudest moments of the rendered song: no sample reaches the top of the
//    byte range, seven fall below its bottom, the deepest (bar 46, just
//    after its second eighth) at -143.8 and the highest at 116.2. They were
//    found with tools/peak_report, which lists the extreme samples and the
//    notes sounding in them;
//  - bar 11 doubles its first note so that D4 is not heard there, and B3,
//    the high bass of bar 46, keeps the count of distinct notes at 27.
#pragma once

#include <cstddef>

namespace song_plan {

// Song clock: ticks of the event tables.
inline constexpr int kSixteenth = 60;
inline constexpr int kBeat = 4 * kSixteenth;
inline constexpr int kBarLength = 4 * kBeat;
// The upbeat starts here, one beat before bar 1.
inline constexpr int kUpbeatTick = 120;
inline constexpr int kFirstBarTick = kUpbeatTick + kBeat;
// Bars 1 to kBarCount; the last holds only the final chord, one beat long,
// and the end marker follows it.
inline constexpr int kBarCount = 52;

constexpr int bar_start(int bar) { return kFirstBarTick + (bar - 1) * kBarLength; }
inline constexpr int kEndTick = bar_start(kBarCount) + kBeat;
// Events the plan makes, the end marker included.
inline constexpr std::size_t kSongEvents = 1810;

struct Bar {
    const char* chords;
    const char* melody;
    const char* texture;
    const char* unison;
    const char* spacing = "";
};

// The upbeat: the melody alone climbs to the theme.
inline constexpr Bar kUpbeat = {"Am", "a4 b4 c5 d5", "..1.", ""};

// clang-format off
inline constexpr Bar kBars[kBarCount] = {
    // ---- A: the theme, melody and bass (A minor) -------------------------
    /*  1 */ {"Am Am Dm Dm", "e5- c5 d5 | e5- g5 a5 | f5- a5 g5 | f5 e5 d5 e5", "1.1.1.1.1.1.1111", ""},
    /*  2 */ {"Em Em Am Am", "g5- e5 f5 | g5- b5 a5 | c6- a5 g5 | e5 d5 c5 b4", "1.1.1.1.1.1.1111", ""},
    /*  3 */ {"Dm Dm G G",   "a4- d5 e5 | f5- a5 g5 | g5- b5 a5 | g5- e5 d5", "2.1.2.1.2.1.2.11", ""},
    /*  4 */ {"C C Em Em",   "c5- e5 d5 | c5- g5 f5 | e5- g5 f5 | e5 f5 e5 d5", "2.1.2.1.2.1.2111", ""},
    /*  5 */ {"", "=1", "", ""},
    /*  6 */ {"", "=2", "", ""},
    /*  7 */ {"Dm Dm Em Em", "f5- a5 g5 | f5- d5 e5 | g5- b5 a5 | g5 e5 d5 c5", "1.1.1.1.1.1.1111", ""},
    /*  8 */ {"Am Am Am Am", "a4- c5 b4 | a4 b4 c5 a4 | e5- c5 b4 | a4 b4 c5 d5", "1.2.1.2.1.1.1111", ""},

    // ---- A': the theme again, in chords, turning to C major --------------
    /*  9 */ {"Am Am Dm Dm", "e5- c5 d5 | e5- g5 a5 | f5- a5 g5 | f5 e5 d5 e5", "3.3.3.3.3.3.3.3.", "2...2...2...2..."},
    /* 10 */ {"Em Em Am Am", "g5- e5 f5 | g5- b5 a5 | c6- a5 g5 | e5 d5 c5 b4", "3.3.3.3.3.3.3.3.", "2...2...2...2..."},
    /* 11 */ {"Dm Dm G G",   "a4- d5 e5 | f5- a5 g5 | g5- b5 a5 | g5- e5 d5", "3.3.3.3.3.3.3.3.", "2...2...2...2..."},
    /* 12 */ {"C C Em Em",   "c5- e5 d5 | c5- g5 f5 | e5- g5 f5 | e5 f5 e5 d5", "3.3.3.3.3.3.3.3.", "2...2...2...2..."},
    /* 13 */ {"", "=9", "", ""},
    /* 14 */ {"", "=10", "", ""},
    /* 15 */ {"Dm Dm G G",   "f5- a5 g5 | f5- d5 e5 | g5- b5 a5 | g5 f5 e5 d5", "3.1.3.2.3.2.3.2.", "2...2...2...2..."},
    /* 16 */ {"C C C C",     "c5- e5 d5 | c5- g5 f5 | e5- g5 f5 | e5 d5 e5 f5", "4.1.3.2.3.2.3.2.", "2...2...2...2..."},

    // ---- B: a song in C major, over a light accompaniment ---------------
    /* 17 */ {"C C G G",     "g5- e5 f5 | g5- c6 b5 | b5- g5 a5 | b5- d6 c6", "1.1.1.1.1.1.1.11", ""},
    /* 18 */ {"Am Am Dm G",  "c6- a5 b5 | c6- e6 d6 | d6- a5 (b5 c6 b5) | b5- g5 a5", "1.1.1.1.1.1.1.11", ""},
    /* 19 */ {"", "=17+1", "", ""},
    /* 20 */ {"G G C C",     "d6- b5 c6 | d6- g5 a5 | g5- e5 f5 | e5- g5 f5", "1.1.1.1.1.1.1.11", ""},
    /* 21 */ {"F F Em Em",   "a5- f5 g5 | a5 b5 c6 a5 | g5- e5 f5 | g5 a5 b5 g5", "2.2.2.2.2.2.2.2.", ""},
    /* 22 */ {"", "=21-1", "", ""},
    /* 23 */ {"Dm Dm G7 G7", "d5- f5 g5 | a5- f5 [e5 f5] | g5- b5 a5 | g5- f5 d5", "2.2.2.2.2.2.2.2.", ""},
    /* 24 */ {"C C C C",     "e5- g5 f5 | e5- c5 d5 | e5- g5 a5 | g5- e5 g5", "2.2.2.2.2.2.2.2.", ""},

    // ---- C: development, sequences down and up the circle of fifths ------
    /* 25 */ {"Am^ Am^ Dm^ Dm^", "a5 g5 a5 e5 | c6- a5 g5 | d5- f5 e5 | f5- a5 g5", "2.3.2.3.2.3.2.3.", ""},
    /* 26 */ {"", "=25-1", "", ""},
    /* 27 */ {"", "=25-2", "", ""},
    /* 28 */ {"", "=25-3", "", ""},
    /* 29 */ {"F F Em Em",   "c5- a4 b4 | c5- f5 e5 | d5- b4 c5 | d5- g5 f5", "3.3.3.4.3.4.3.4.", "..2...2...2...2."},
    /* 30 */ {"", "=29+1", "", ""},
    /* 31 */ {"", "=29+2", "", ""},
    /* 32 */ {"Em Em Em Em", "g5- e5 f5 | g5- b5 a5 | b5- g5 a5 | b5- e6 d6", "4.4.4.4.4.4.4.4.", "2.2.2.2.2.2.2.2."},

    // ---- D: the climb over the dominant ---------------------------------
    /* 33 */ {"Am Em Dm Dm", "e6- c6 d6 | e6- b5 c6 | d6- a5 b5 | c6- f6 e6", "4.4.4.4.4.4.4.4.", "2.2.........2..."},
    /* 34 */ {"", "=33+1", "", ""},
    /* 35 */ {"C C F F",     "e6- g6 f6 | e6- c6 d6 | c6- a5 b5 | c6- f6 e6", "4.4.6.4.4.4.4.4.", "..2.3.......2..."},
    /* 36 */ {"Dm Dm Em Em", "d6- f6 e6 | d6- a5 b5 | b5- e6 d6 | b5- g5 a5", "4.4.4.4.4.4.4.4.", "2.B.2.2.2.2.2.2."},
    /* 37 */ {"Am Am F F",   "c6- e6 d6 | c6- a6 g6 | f6- a6 g6 | f6- c6 d6", "5.5.2.5.2.2.5.2.", "2.b.2...2...2..."},
    /* 38 */ {"Dm Dm Em Em", "f6- a6 g6 | f6- d6 e6 | e6- g6 f6 | e6- b5 c6", "5.2.5.2.5.2.5.2.", "3.2.2.2...2.2.2."},
    /* 39 */ {"Am Am Dm Dm", "a6- e6 f6 | e6- c6 d6 | f6- a6 g6 | f6- d6 c6", "5.1.5.1.5.1.5.1.", "3...3...b...2..."},
    /* 40 */ {"Em Em Dm Em", "b5- e6 d6 | b5- g5 a5 | a5 g5 (f5 g5 f5) e5 | d5- b4 d5", "5.1.5.2.5.1.1.15", "b...2.2.2......2"},

    // ---- A'': the theme returns, then rises an octave to the climax ------
    /* 41 */ {"", "=9", "", ""},
    /* 42 */ {"", "=10", "", ""},
    /* 43 */ {"", "=11", "", ""},
    /* 44 */ {"", "=12", "", ""},
    /* 45 */ {"Am Am Dm Dm", "e6- c6 d6 | e6- g6 a6 | f6- a6 g6 | d6 e6 f6 e6", "7.4.5.4.5.4.5.4.", "2.2.2.2.2.2.2..."},
    /* 46 */ {"Em^ Em Am Am", "g6- e6 f6 | g6- e6 d6 | c6- a6 g6 | e6- c6 b5", "4.7.5.5.4.4.5.4.", "B...2.2.2.2.2.2."},
    /* 47 */ {"Dm Dm Em Em", "a5- d6 e6 | f6- a6 g6 | g6- e6 f6 | g6 [f6 e6] d6 e6", "4.4.5.4.5.4.5.7.", "B.2.2.2...2.2.2."},
    /* 48 */ {"F F Dm Em",   "f6- c6 d6 | c6- a5 b5 | a5- d6 c6 | b5 c6 d6 b5", "4.5.4.4.4.7.5.5.", "B.2.2.2.2.2...2."},

    // ---- Coda -----------------------------------------------------------
    /* 49 */ {"Am Am Dm Dm", "c6- e6 d6 | c6- a6 g6 | f6- d6 e6 | f6- a6 g6", "4.5.4.4.4.4.4.4.", "..2.2.2.2.2.2.2."},
    /* 50 */ {"Am Am Em Em", "e6- c6 d6 | e6 d6 (c6 d6 c6) b5 | b5- g5 a5 | b5 a5 g5 e5", "5.4.5.4.4.5.5.4.", "2...2.2.2...2.2."},
    /* 51 */ {"Am Am Dm Em", "a5- c6 b5 | a5 g5 f5 e5 | {f5 g5 f5 e5} d5 e5 | b4- d5 e5", "2.4.5.4.4.2.3.21", ""},
    /* 52 */ {"Am",          "c5---", "2...", ""},
};
// clang-format on

// Phrases: first bar, length in bars, and the section they belong to.
struct Phrase {
    int first_bar;
    int bars;
    const char* section;
};
inline constexpr Phrase kPhrases[] = {
    {1, 4, "A: theme"},           {5, 4, "A: theme"},
    {9, 4, "A': theme in chords"}, {13, 4, "A': theme in chords"},
    {17, 4, "B: C major"},        {21, 4, "B: C major"},
    {25, 4, "C: sequences"},      {29, 4, "C: sequences"},
    {33, 8, "D: climb on the dominant"},
    {41, 4, "A'': return"},       {45, 4, "A'': return"},
    {49, 4, "coda"},
};

}  // namespace song_plan
