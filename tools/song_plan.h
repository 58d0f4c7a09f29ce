// The built-in song as a musician's plan: a Toccatina in C major, 4/4 with a
// one-beat upbeat. tools/compose turns this plan into the event tables of
// data/song.cpp; the song test reads the bar grid, the key and the phrases
// with their cadences from here; docs/song.md describes the piece.
//
// Every bar is one row of four strings, or five with a spacing, or six with
// a tune:
//
//   chords   one chord a beat: "C C F G". Only white keys sound, so a chord
//            is its root letter, built from thirds of the scale; a "7" adds
//            the diatonic seventh ("G7", "Dm7"). The bass lies in A2..G3; a
//            "^" moves it to C3..B3 (for sequences that fall), and "/E"
//            keeps it on that note all beat long (an inversion: "C/E").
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
//            sixteenth, the fifth on the two sixteenths between. Inside a
//            held melody note only '1' may stand: the bass moves on under it.
//   unison   one character a sixteenth: which of those voices double
//            another in unison instead of adding a chord tone. '.' none;
//            '2' the melody doubled; '3' the melody tripled; 'b' the melody
//            and the bass doubled; 'B' the melody tripled and the bass
//            doubled. An empty string is all '.'.
//   spacing  (optional) one character a sixteenth: '1'..'3' leave out that
//            many chord tones between the melody and the voices under it,
//            for a wider chord ('.' or an empty string: close).
//   tune     (optional) a lower voice in the melody's notation, on the
//            sixteenth grid, below C4: it takes the bass's place. Its notes
//            start where they are written, each under a texture mark of '1'
//            or more (under a held melody note, '1': the tune alone); the
//            texture's first voice is the tune, struck only where one of its
//            notes starts, and the others are chord tones between it and
//            the melody.
//
// Accompaniment sounds only where a melody note starts, or as the bass alone
// under a held one, so the melody is always the top and every onset that
// reaches C4 carries it.
//
// The music. Each phrase ends on a note of a beat or more over a cadence of
// C major (half cadences on G, authentic ones G7-C, both on their roots);
// the beats mix five rhythms and the ornaments stand at the closes; the
// bass never leaps a tritone and no diminished chord sounds; melody notes
// against which the bass makes a second, tritone or seventh move on by step
// (inner voices are left out under a passing note, '.' or '1', so that the
// chords stay diatonic); the sequences (bars 19, 26-27, 30-31, 34-36) and
// the repeated openings (5-6, 13-14, 21-22) are the repeats, and the
// return (41-44) varies the theme.
//
// Tuned choices. The plan is music first, but the marks were set so that the
// whole song meets its figures exactly:
//  - the melody's rhythm gives the steps between ticks: 473 sixteenths and
//    170 eighths (a long note counts its bass's eighths), three triplets,
//    two pairs of thirty-seconds and one turn;
//  - the texture marks give the counts of notes a tick (231 single notes,
//    117 pairs, ... four chords of eight) and, through the density of each
//    passage, the 291 notes that start on a silent oscillator; they were
//    found by trying marks with `compose --events` and counting, within
//    each section's density (at most three voices under the melody in A and
//    B, four in C, up to six in A', D, the return and the coda, seven in
//    the climax)
//    and with at most the bass under a passing note;
//  - the unison marks give the 146 doubled and 8 tripled notes over 147
//    ticks; those of bars 41-48, with the textures and spacings of the
//    climax (45-48), place the loudest moments of the rendered song: no
//    sample reaches the top of the byte range, seven fall below its bottom,
//    the deepest (bar 46, under the tripled E6 of its fourth sixteenth) at
//    -143.8 and the highest (bar 48) at 116.8. They were found with
//    tools/peak_report, which lists the extreme samples and the notes
//    sounding in them;
//  - the same marks leave C4 and D4 unsounded, so that 27 distinct notes
//    sound, from A2 (the A minor chords' bass) to A6 (the top of the climb,
//    bar 36, and of the climax).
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
    const char* tune = "";
};

// The upbeat: the melody alone climbs to the theme.
inline constexpr Bar kUpbeat = {"G", "a4 b4 c5 d5", "....", ""};

// clang-format off
inline constexpr Bar kBars[kBarCount] = {
    // ---- A: the theme over its bass, a period: half cadence, then G7-C ---------
    /*  1 */ {"C C F G", "e5- c5 d5 | e5 f5 g5 e5 | a5- g5 f5 | e5- d5-", "2.213.213.1...2.", ""},
    /*  2 */ {"Am Am Dm Dm7", "c5- d5 e5 | a5 g5 f5 e5 | f5- g5 a5 | c6- b5 a5", "3...3...3.1.3.1.", ""},
    /*  3 */ {"F F G G7", "a5 g5 f5 g5 | a5- c6 a5 | b5- c6 d6 | f6- e6 d6", "3.213.2.3...3.1.", ""},
    /*  4 */ {"C C Dm G", "c6- b5 c6 | g5 a5 g5 e5 | f5 e5 f5 a5 | b5---", "2.1.3...2.2.2.1.", ""},
    /*  5 */ {"", "=1", "", ""},
    /*  6 */ {"", "=2", "", ""},
    /*  7 */ {"Am Am F F", "c6- b5 a5 | e6- d6 c6 | f5 g5 a5 b5 | c6 a5 f5-", "2.112...21113.2.", ""},
    /*  8 */ {"C/E F G7 C", "g5 f5 e5 g5 | a5- g5 f5 | e5 f5 e5 d5 | c5---", "21..3.1.1...3.1.", ""},

    // ---- A': the theme in chords, a new continuation ---------------------------
    /*  9 */ {"C C F G", "e5- c5 d5 | e5 f5 g5 e5 | a5- g5 f5 | e5- d5-", "4.314.324.131.3.", "2...2...2......."},
    /* 10 */ {"Am Am Dm Dm7", "c5- d5 e5 | a5 g5 f5 e5 | f5- g5 a5 | c6- b5 a5", "2.135...4.134...", "2...2...2...2..."},
    /* 11 */ {"Em Em Am Am", "b5 a5 g5- | a5 b5 c6 b5 | c6- b5 a5 | e6 d6 c6 b5", "2.2.12122..24151", "2.......2...2..."},
    /* 12 */ {"Dm/F Dm/F Dm G", "a5 g5 f5- | e5 f5 a5 d6 | c6- b5 a5 | g5---", "4.4.12431...4.1.", "2...........2..."},
    /* 13 */ {"", "=9", "", ""},
    /* 14 */ {"", "=10", "", ""},
    /* 15 */ {"F F Dm Dm7", "c6 b5 a5- | g5 a5 b5 c6 | d6 f6 e6 d6 | c6 b5 a5 g5", "414.13..2.1.414.", "2.......2...2..."},
    /* 16 */ {"F C/G G7 C", "a5- b5 a5 | g5- c6 e6 | (d6 e6 d6) c6 b5 d6 | c6---", "4..34.5361434.1.", "2...2...2...2..."},

    // ---- B: a song of long notes over a light bass -----------------------------
    /* 17 */ {"Am^ Am^ Em^ G^", "c6--- | b5- a5- | a5- g5 a5 | b5---", "3.1.........3.1.", "2...........2..."},
    /* 18 */ {"F F G G", "a5--- | c6- b5- | a5- g5 f5 | g5 a5 b5 a5", "3.1.3.1.1...312.", "2...2.......2..."},
    /* 19 */ {"", "=17-1", "", ""},
    /* 20 */ {"Dm Dm G G", "a5 g5 f5- | e5 f5 g5 a5 | b5- a5 g5 | b5---", "3.2.1...3.1.3.1.", "2.......2...2..."},
    /* 21 */ {"", "=17", "", ""},
    /* 22 */ {"", "=18", "", ""},
    /* 23 */ {"Em Em Am Am", "b5 a5 g5- | a5- b5- | c6 b5 a5- | g5- a5 b5", "2.2.1...3.2.1.1.", "2.......2......."},
    /* 24 */ {"F/A Dm/F G7 C", "c6 b5 a5- | a5- g5 f5 | d6 [e6 d6] c6 b5 | c6---", "311.3.1.3.1.3.1.", "2..............."},

    // ---- C: sequences, falling by step, then rising ----------------------------
    /* 25 */ {"Em^ Em^ Am^ Am^", "b5 a5 g5 a5 | b5- a5 g5 | c6 b5 a5 b5 | c6 b5 a5 b5", "3.2.3...4.313.21", "2...2...2...2..."},
    /* 26 */ {"", "=25-1", "", ""},
    /* 27 */ {"", "=25-2", "", ""},
    /* 28 */ {"Dm/F Dm/F G G", "a5 g5 f5 g5 | a5 b5 a5 c6 | d6 c6 b5- | g5---", "413.3.3.4.3.2.1.", "2...2...2...2..."},
    /* 29 */ {"C C F F", "e5 f5 g5 f5 | e5- d5 c5 | f5 g5 a5 g5 | f5- g5 e5", "3.213.1.2.2.3.11", "2...2...2...2..."},
    /* 30 */ {"", "=29+1", "", ""},
    /* 31 */ {"", "=29+2", "", ""},
    /* 32 */ {"F F G G", "a5 b5 c6 a5 | f5 g5 a5- | b5- c6 d6 | b5---", "4.5.3.3.4..24.1.", "2...2...2...2..."},

    // ---- D: the climb to A6, back down to the dominant -------------------------
    /* 33 */ {"C/C C/C Em Em", "g5- a5 b5 | c6- d6 e6 | b5 c6 d6- | e6- d6 b5", "5...4..24.1.4.1.", "2...2...2...2..."},
    /* 34 */ {"", "=33+1", "", ""},
    /* 35 */ {"", "=33+2", "", ""},
    /* 36 */ {"", "=33+3", "", ""},
    /* 37 */ {"F F Dm Dm", "f6- e6 d6 | c6 d6 e6 f6 | d6 e6 f6 e6 | a6- g6 f6", "4...3...414.4.1.", "2...2...2...2..."},
    /* 38 */ {"G G Em Em", "e6- d6 c6 | b5 c6 d6 b5 | g5- a5 b5 | e6 d6 c6 d6", "1.5.5.434.133...", "....2...2...2..."},
    /* 39 */ {"Am Am F F", "c6- b5 a5 | e6 d6 c6 b5 | a5- b5 c6 | f6- e6 d6", "4.134.2.5..34..1", "2...2...2...2..."},
    /* 40 */ {"Dm/F Dm/F G G", "c6- b5 a5 | a5 b5 c6 a5 | (b5 c6 b5) a5 b5 c6 | d6---", "1.125..33.515.1.", "....2...2...2..."},

    // ---- A'': the return of the theme, varied ----------------------------------
    /* 41 */ {"C C F G", "e5 d5 c5 d5 | e5 f5 g5 c6 | a5- g5 f5 | e5- d5-", "31213.244..31.2.", "2..........2....", "22.3...11.111..."},
    /* 42 */ {"Am Am Dm Dm7", "c5 b4 c5 d5 | e5 a5 g5- | f5 e5 f5 a5 | c6- b5 a5", "3.3.35..31455..2", "..3.b..........2", "..312...11......"},
    /* 43 */ {"F F G G7", "a5- c6 a5 | f5 g5 a5 c6 | d6 c6 b5- | f6- e6 d6", "4.43213.514.5.12", "B.2b..b.b.2.2...", "...31211.3..2.33"},
    /* 44 */ {"C C Dm G", "c6 d6 e6 c6 | g5 a5 b5 c6 | a5 b5 c6 a5 | b5---", "512241.25.133.1.", "....B......2....", "..3123.3.312...."},

    // ---- A'': the climax, the theme an octave up in full chords ----------------
    /* 45 */ {"C C F G", "e6- c6 d6 | e6 f6 g6 e6 | a6 g6 f6 g6 | e6- d6-", "4.1141447.5.1.5.", "2.....32........", "3.223..3..11..1."},
    /* 46 */ {"Am Am Dm Dm7", "c6- d6 e6 | a6 g6 f6 e6 | f6- g6 a6 | c6- b5 a5", "5.174..32.154..3", "...33...2......2", "..2.2..3..32..31"},
    /* 47 */ {"F F G G7", "a5- c6 f6 | a6- g6 f6 | d6- e6 f6 | f6- e6 d6", "4.554.145.1.3..7", "....2..32.......", "..111.312.31..1."},
    /* 48 */ {"C/E F G7 C", "e6 f6 e6 c6 | a5- b5 c6 | (e6 f6 e6) d6 b5 d6 | c6---", "41744..514333.1.", "2..22.....3.b...", ".......13..32..."},

    // ---- coda: IV, ii, V7 and the turn; the full tonic on the last beat --------
    /* 49 */ {"C C F F", "g5- e5 c5 | e5- f5 g5 | a5- g5 f5 | a5 b5 c6 a5", "5.424..34...5132", "2...2...2...2..."},
    /* 50 */ {"Dm Dm G7 G7", "f5 e5 d5- | f5- g5 a5 | b5 a5 g5- | f5- e5 d5", "312.4.135.4.5..3", "2...2...2...2..."},
    /* 51 */ {"C/E F G7 C", "e5- f5 g5 | a5- [b5 a5] f5 | {d5 e5 d5 c5} b4 d5 | c5- e5 g5", "3.124..34.323.32", "2...2...2...2..."},
    /* 52 */ {"C", "c6---", "2...", ""},
};
// clang-format on

// The key: C major, the one key in which the white keys give a true
// dominant (G, with its leading tone B) and so cadences that close.
inline constexpr int kTonic = 0;     // C, as a pitch class (note number mod 12)
inline constexpr int kDominant = 7;  // G

// How a phrase ends: on the tonic after its dominant (authentic), or on the
// dominant itself (half cadence).
enum class Cadence { kAuthentic, kHalf };

// Phrases: first bar, length in bars, the section they belong to and the
// cadence that ends them.
struct Phrase {
    int first_bar;
    int bars;
    const char* section;
    Cadence cadence;
};
inline constexpr Phrase kPhrases[] = {
    {1, 4, "A: theme", Cadence::kHalf},
    {5, 4, "A: theme", Cadence::kAuthentic},
    {9, 4, "A': theme in chords", Cadence::kHalf},
    {13, 4, "A': theme in chords", Cadence::kAuthentic},
    {17, 4, "B: song", Cadence::kHalf},
    {21, 4, "B: song", Cadence::kAuthentic},
    {25, 4, "C: sequences", Cadence::kHalf},
    {29, 4, "C: sequences", Cadence::kHalf},
    {33, 8, "D: the climb", Cadence::kHalf},
    {41, 4, "A'': return", Cadence::kHalf},
    {45, 4, "A'': climax", Cadence::kAuthentic},
    {49, 4, "coda", Cadence::kAuthentic},
};

}  // namespace song_plan
