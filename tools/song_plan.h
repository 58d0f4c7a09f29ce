// The built-in song as a musician's plan: a Toccatina in C major with a
// trio in F, 4/4 with a one-beat upbeat. tools/compose turns this plan into
// the event tables of data/song.cpp; the song test reads the bar grid, the
// key and the phrases with their keys and cadences from here; docs/song.md
// describes the piece.
//
// Every bar is one row of four strings, or five with a spacing, or six with
// a tune:
//
//   chords   one chord a beat: "C C F G". Only white keys sound, so a chord
//            is its root letter, built from thirds of the scale; a "7" adds
//            the diatonic seventh ("G7", "Dm7"). The bass lies in A2..G3; a
//            "^" moves it to C3..B3 (for sequences that fall), and "/E"
//            keeps it on that note all beat long (an inversion: "C/E"; "F/F"
//            a drone on the root).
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
// The music. The theme's period in C (1-8) is answered by a song in F, a
// trio over a drone (9-12), whose first three bars then sing in the bass
// under running sixteenths (13-16). The development turns to A minor (17-20,
// a sequence to a Phrygian half cadence), stays there (21-28: the theme's
// head in A minor, a descent A minor-G-F-E, an authentic and a plagal close)
// and climbs back over a long dominant (29-34, six bars). The theme returns
// varied (35-38); its answer, an octave up in full chords, turns its G7 to A
// minor in its fourth bar (42, a deceptive cadence) and runs on two bars to
// the piece's top note, A6 (43), and its cadence (44). A coda sings the
// song once more in C over a tonic pedal (45-48, plagal) and closes with the
// theme's head, V7-vi once more and ii7-V7-I (49-52), on C, E and C.
//
// Each phrase ends on a note of a beat or more over a cadence of its own key
// (half cadences on its dominant; authentic ones dominant-tonic, plagal ones
// subdominant-tonic, all on their roots); the beats mix several rhythms and
// the ornaments stand at the closes; the bass never leaps a tritone and no
// diminished chord sounds; melody notes against which the bass makes a
// second, tritone or seventh move on by step (inner voices are left out
// under a passing note, '.' or '1', so that the chords stay diatonic); the
// repeats are few: the consequent's opening (5-6) and one sequence (18-19).
//
// Tuned choices. The plan is music first, but the marks were set so that the
// whole song meets its figures exactly:
//  - the melody's rhythm gives the steps between ticks: 473 sixteenths and
//    170 eighths (a long note counts its bass's eighths), three triplets,
//    two pairs of thirty-seconds and one turn;
//  - the texture marks give the counts of notes a tick (231 single notes,
//    117 pairs, ... four chords of eight) and, through the density of each
//    passage, the 291 notes that start on a silent oscillator; within each
//    section's density (at most two voices under the trio's song, three in
//    the theme, the song in the bass and the coda's song, four in the
//    development to bar 28, five after it, in the return and the close, and
//    seven in the climax, whose four chords of eight mark its opening, the
//    deceptive cadence, the top note and the cadence), with the bass on
//    every beat, a chord on the first beat of every bar from the
//    development on, at most the bass under a passing note and the bass left
//    out where it would move in fifths or octaves with the melody, they were
//    found by a search that tried marks with `compose --events` and counted;
//  - the unison marks give the 146 doubled and 8 tripled notes over 147
//    ticks, none in the theme or the trio; with the textures they place the
//    loudest moments of the rendered song: no sample reaches the top of the
//    byte range, seven fall below its bottom, the deepest (bar 42, under the
//    deceptive cadence's chord of eight) at -143.8 and the highest (the same
//    bar's first beat) at 116.4. They were found with tools/peak_report,
//    which lists the extreme samples and the notes sounding in them, and
//    counts the notes that cut off a sounding one;
//  - the same marks leave C4 and D4 unsounded, so that 27 distinct notes
//    sound, from A2 (the A minor chords' bass) to A6 (the climax, bar 43).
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
    /*  1 */ {"C C F G", "e5- c5 d5 | e5 f5 g5 e5 | a5- g5 f5 | e5- d5-", "3.3.3.223...1.3.", ""},
    /*  2 */ {"Am Am Dm Dm7", "c5- d5 e5 | a5 g5 f5 e5 | f5- g5 a5 | c6- b5 a5", "3.113...3.133...", ""},
    /*  3 */ {"F F G G7", "a5 g5 f5 g5 | a5- c6 a5 | b5- c6 d6 | f6- e6 d6", "3.3.3.3.2..13...", ""},
    /*  4 */ {"C C Dm G", "c6- b5 c6 | g5 a5 g5 e5 | f5 e5 f5 a5 | b5---", "3.1.31132.2.3.1.", ""},
    /*  5 */ {"", "=1", "", ""},
    /*  6 */ {"", "=2", "", ""},
    /*  7 */ {"Am Am F F", "c6- b5 a5 | e6- d6 c6 | f5 g5 a5 b5 | c6 a5 f5-", "3.133...21.1312.", ""},
    /*  8 */ {"C/E F G7 C", "g5 f5 e5 g5 | a5- g5 f5 | e5 f5 e5 d5 | c5---", "3.2.2.1.1..12.1.", ""},
    /*  9 */ {"F/F F/F C F/F", "f5--- | a5- g5- | f5- e5- | f5---", "1.1.1...1...2.1.", "", "......2...2....."},
    /* 10 */ {"Dm/F Dm/F F/F C", "d5- e5- | f5- g5- | a5--- | g5---", "2.1.2...2.1.2.1.", "", "......2.....2..."},
    /* 11 */ {"F/F C Am F/F", "a5--- | g5- f5- | e5- d5- | c5---", "2.1.2...1...1.1.", "", "1...2.....1....."},
    /* 12 */ {"C C F/F F/F", "d5- e5- | g5- e5- | f5-------", "1.2.1.1.2.1.1.1.", "", "....1..........."},
    /* 13 */ {"F F F F", "f5 a5 c6 a5 | f5 a5 d6 c6 | a5 c6 g5 c6 | f5 a5 c6 a5", "2.111.1.3.1.21..", "", ".2.....1.12..2.2", "f3--- | a3- g3- | f3- e3- | f3---"},
    /* 14 */ {"Dm Dm F C", "f5 a5 c6 a5 | d6 a5 b5 d6 | c6 a5 f5 a5 | e6 c6 g5 c6", "2.1.311.211.3.11", "", "......21.11...12", "d3- e3- | f3- g3- | a3--- | g3---"},
    /* 15 */ {"F C Am F", "c6 a5 f5 a5 | e6 c6 a5 c6 | e6 c6 a5 f5 | a5 f5 c6 a5", "31..311.3.112..2", "", ".21.12..1......2", "a3--- | g3- f3- | e3- d3- | c3---"},
    /* 16 */ {"Dm C F F", "f5 a5 c6 a5 | g5 c6 e6 c6 | a5--- | f5 a5 c6 a5", "3.113.1.3.1.21.2", "", ".2..2.........1.", "d3- e3- | c3--- | f3- c3- | f3---"},
    /* 17 */ {"F F Dm Dm", "c6- a5 f5 | g5 a5 b5 c6 | a5- f5 d5 | e5 f5 g5 a5", "3.3211..4.3212..", "2..2....2.22....", "2..222.21..22.1."},
    /* 18 */ {"", "=17+1", "", ""},
    /* 19 */ {"", "=17+2", "", ""},
    /* 20 */ {"Dm/F Dm/F E E", "d6- c6 b5 | a5 g5 f5 a5 | b5-------", "3...3.4.3.1.1.1.", "........2.......", "2.21.2.2........"},
    /* 21 */ {"Am Am Dm Em/E", "c6- a5 b5 | c6 d6 e6 c6 | f6- e6 d6 | c6- b5-", "2..13.433...1.4.", "2...2..22.....2.", "2.11....1...2.2."},
    /* 22 */ {"F F G G", "a5 g5 a5 c6 | f6- e6 d6 | c6 b5 a5 b5 | d6- g5-", "4.321.1.1..34.4.", "2.2.........2.2.", "1.2.1..22.1.2.2."},
    /* 23 */ {"Am Am Dm Dm", "c6- e6 d6 | c6 b5 a5 c6 | d6 e6 f6 e6 | d6 c6 b5 a5", "4.3.3..42.4141.3", "..2....22......2", ".....21........."},
    /* 24 */ {"Dm Dm Em^ Am", "a5 g5 f5 a5 | (d6 e6 d6) c6 b5 c6 | b5 [c6 b5] a5 g5 | a5---", "21.34...41133.1.", "2..22.......2...", "22...22........."},
    /* 25 */ {"Am Am G G", "e6 d6 c6 b5 | a5- c6 e6 | d6 c6 b5 a5 | g5- b5 d6", "3.4.4.4431414.3.", "....2.2.......2.", "2.11..2.211....."},
    /* 26 */ {"F F Em Em", "c6 b5 a5 g5 | f5- a5 c6 | b5 a5 g5 f5 | e5- g5 b5", "4.313.4.2.2.3.42", "2.2.....2.2.2.2.", "........1...1..2"},
    /* 27 */ {"Am Am Dm Dm", "c6 d6 e6 c6 | a5- b5 c6 | d6 e6 f6 d6 | b5- c6 d6", "41123..33.341.1.", "2..2...22..2....", "2..1..21........"},
    /* 28 */ {"F F Dm Am", "c6 b5 a5 b5 | c6- d6 e6 | f6- e6 d6 | c6---", "41413..14...4.1.", "2.2.....2...2...", "1.21......11...."},
    /* 29 */ {"Am Am F F", "c6- a5 b5 | c6 d6 e6 c6 | a5- f5 g5 | a5 b5 c6 a5", "4.414.242.4.3155", "2.2...22..2.2.2.", "2.1...2.......2."},
    /* 30 */ {"Dm Dm G G", "f5- d5 e5 | f5 g5 a5 f5 | b5- g5 a5 | b5 c6 d6 b5", "5.2151325.3.4.54", "2.2.2.222.2.2...", "..2..2....2.1..1"},
    /* 31 */ {"C/G C/G G7 G7", "e6- c6 d6 | e6 f6 e6 d6 | f6- e6 d6 | e6 d6 c6 b5", "4.414.514.1314.3", "2..........2.2.2", "..11.21.2.12...1"},
    /* 32 */ {"C/G C/G G7 G7", "g6- e6 f6 | g6 f6 e6 d6 | c6 d6 e6 d6 | b5- a5 g5", "4.4.313.12.14..3", "......2..2..2...", "..1..22.....2..."},
    /* 33 */ {"Am Am Dm7 Dm7", "a5 b5 c6 a5 | e6- d6 c6 | d6 e6 f6 d6 | a5- b5 c6", "4...2.144.432..2", ".......2..222..2", "..1.1.1122.2..2."},
    /* 34 */ {"G G G G", "(d6 e6 d6) c6 b5 a5 | b5--- | d6--- | b5---", "4141511151112111", "..2.............", ".2..........1..."},
    /* 35 */ {"C C F G", "e5 d5 c5 d5 | e5 f5 g5 c6 | a5- g5 f5 | e5- d5-", "2.3.41235..21.4.", "2.2.2..22..2..b.", "12.1.2.2..111.1."},
    /* 36 */ {"Am Am Dm Dm7", "c5 b4 c5 d5 | e5 a5 g5- | f5 e5 f5 a5 | c6- b5 a5", "4.3.431.3.323.14", "2.b............2", ".211....1..1..11"},
    /* 37 */ {"F F G G7", "a5- c6 a5 | f5 g5 a5 c6 | d6 c6 b5- | f6- e6 d6", "3.545.4.513.5..3", "2.2.2.....2....b", ".........1..2..2"},
    /* 38 */ {"C C Dm G", "c6 d6 e6 c6 | g5 a5 b5 c6 | a5 b5 c6 a5 | b5---", "2.245.135.1.5.1.", "..222...2...2..."},
    /* 39 */ {"C C F F", "e6- c6 d6 | e6 f6 g6 e6 | c6- a5 c6 | f6- e6 c6", "7.51513.5.425.13", "2.2.2...3...2..."},
    /* 40 */ {"Dm Dm G G7", "d6 e6 f6 d6 | c6- b5 a5 | b5 c6 d6 b5 | g6- f6 d6", "5.321..24.435.3.", "3......23.2.2..."},
    /* 41 */ {"Em Em Am Am", "e6 f6 g6 e6 | b5- c6 d6 | c6 d6 e6 c6 | a5- b5 c6", "3.523.112.514..4", "....b.......3...", ".2122.2...22...1"},
    /* 42 */ {"Dm7 G7 Am Am", "d6 f6 e6 d6 | b5- c6 d6 | c6-------", "45152.127.1.1.1.", ".2.3...22.......", ".222............"},
    /* 43 */ {"F F Dm Dm", "a6--- | g6 f6 e6 f6 | d6- e6 f6 | g6 f6 e6 d6", "7.1.15..2.141513", "B....3.....2....", "....2222.......1"},
    /* 44 */ {"C/G G7 C C", "e6- d6 c6 | (d6 e6 d6) c6 b5 d6 | c6-------", "4..43.6.7.1.1.1.", "2..22...3.......", "2..............."},
    /* 45 */ {"C/C C/C G C/C", "c6--- | e6- d6- | c6- b5- | c6---", "2.1.3...1.1.2.1.", "2...2.......2..."},
    /* 46 */ {"F/C C/C C/C G", "a5- b5- | c6- d6- | e6--- | d6---", "3.1.1...3.1.3.1.", "2.......2...2...", "1.......2......."},
    /* 47 */ {"C/C G Em C/C", "e6--- | d6- c6- | b5- a5- | g5---", "3.1.2.1.3.1.3.1.", "2...2...........", "1...2.2.1......."},
    /* 48 */ {"F F C C", "a5- c6- | a5- f5- | g5-------", "3.2.3.2.2.1.1.1.", "2...2...........", "..2...1........."},
    /* 49 */ {"C C F F", "e5- c5 d5 | e5 f5 g5 c6 | a5- g5 f5 | a5 b5 c6 a5", "4.4.41145.114.4.", "..2.b..22...2.2.", "...1.21...2....1"},
    /* 50 */ {"Dm Dm7 G G7", "f5 e5 d5 f5 | a5- g5 f5 | b5 a5 g5 f5 | d6- c6 b5", "4.424.14313.2..2", "..222...2.......", ".2.2.....1.1...."},
    /* 51 */ {"Am Dm7 G7 C", "e5- f5 g5 | a5- [b5 a5] f5 | {d5 e5 d5 c5} b4 d5 | c5- e5 g5", "5.115..34.311.55", "2...2..b......22", "..221.221...2..1"},
    /* 52 */ {"C", "c6---", "2...", "", "1..."},
};
// clang-format on

// The key: C major, the one key in which the white keys give a true
// dominant (G, with its leading tone B) and so cadences that close.
inline constexpr int kTonic = 0;     // C, as a pitch class (note number mod 12)
inline constexpr int kDominant = 7;  // G
// The other centres a phrase may close in, as pitch classes.
inline constexpr int kF = 5;  // F major: its dominant is C, with E leading to F
inline constexpr int kA = 9;  // A minor: the white keys' own minor, dominant E minor

// How a phrase ends, in its own key: on the tonic after its dominant
// (authentic), on the tonic after its subdominant (plagal), or on the
// dominant itself (half cadence).
enum class Cadence { kAuthentic, kPlagal, kHalf };

// Phrases: first bar, length in bars, the section they belong to, the key
// they close in (its tonic as a pitch class) and the cadence that ends them.
// A phrase whose fourth bar turns its dominant to the sixth degree (V-vi, a
// deceptive cadence) names that bar; the phrase runs on past it.
struct Phrase {
    int first_bar;
    int bars;
    const char* section;
    int key;
    Cadence cadence;
    int deceptive_bar = 0;
};
inline constexpr Phrase kPhrases[] = {
    {1, 4, "A: theme", kTonic, Cadence::kHalf},
    {5, 4, "A: theme", kTonic, Cadence::kAuthentic},
    {9, 4, "B: song in F", kF, Cadence::kAuthentic},
    {13, 4, "B: the song in the bass", kF, Cadence::kAuthentic},
    {17, 4, "C: to A minor", kA, Cadence::kHalf},
    {21, 4, "C: A minor", kA, Cadence::kAuthentic},
    {25, 4, "C: A minor", kA, Cadence::kPlagal},
    {29, 6, "C: back to the dominant", kTonic, Cadence::kHalf},
    {35, 4, "A'': return", kTonic, Cadence::kHalf},
    {39, 6, "A'': climax", kTonic, Cadence::kAuthentic, 42},
    {45, 4, "coda: the song in C", kTonic, Cadence::kPlagal},
    {49, 4, "coda", kTonic, Cadence::kAuthentic},
};

}  // namespace song_plan
