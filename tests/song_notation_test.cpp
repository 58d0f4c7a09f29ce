// The plan's note notation: melodies with their ornaments and held notes,
// chord symbols with their basses, and the marks of each sixteenth; text not
// in the notation is refused with a message naming what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/song_notation.h"

namespace {

using namespace song_notation;

TEST(SongNotation, MelodyNotesStartWhereTheirLengthsPlaceThem) {
    // The eleven sixteenths are a4- (2), c5 (1), the triplet (1), the pair (1), the turn (2) and
    // e5--- (4); the bar line takes no time.
    std::vector<MelodyNote> notes;
    std::string error;
    // An eighth, a sixteenth, a triplet, two thirty-seconds, a turn, a quarter.
    ASSERT_TRUE(parse_melody("a4- c5 (d5 e5 d5) | [c5 b4] {a4 b4 a4 g4} e5---", 11, notes, error)) << error;
    // Offsets are ticks, 60 to a sixteenth. The triplet splits its 60 into 20s and the pair into
    // 30s. The turn fills two sixteenths: its first note holds 90 ticks, from 300 to 390, and the
    // other three take 10 each, so e5 starts at 420, slot 420 / 60 = 7. Only an ornament's first
    // note carries a slot; the rest have -1.
    const std::vector<std::vector<int>> want = {// offset, note, slot
                                                {0, 69, 0},    {120, 72, 2},  {180, 74, 3},  {200, 76, -1},
                                                {220, 74, -1}, {240, 72, 4},  {270, 71, -1}, {300, 69, 5},
                                                {390, 71, -1}, {400, 69, -1}, {410, 67, -1}, {420, 76, 7}};
    // An assertion, since the loop below indexes notes by the size of want.
    ASSERT_EQ(notes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(notes[i].offset, want[i][0]) << i;
        EXPECT_EQ(notes[i].note, want[i][1]) << i;
        EXPECT_EQ(notes[i].slot, want[i][2]) << i;
    }
}

TEST(SongNotation, ChordsNameRootSeventhAndBass) {
    std::vector<Chord> chords;
    std::string error;
    ASSERT_TRUE(parse_chords("C G7 Am^ C/E", chords, error)) << error;
    ASSERT_EQ(chords.size(), 4u);
    EXPECT_EQ(chords[0].root, 0);
    EXPECT_EQ(chords[0].bass, -1);
    EXPECT_TRUE(chords[1].seventh);
    EXPECT_TRUE(chords[1].contains(65));  // F, the seventh of G7
    EXPECT_FALSE(chords[0].contains(65));
    EXPECT_TRUE(chords[2].high_bass);
    // Counted in letter steps from C (C 0, D 1, E 2), not in semitones, where E would be 4.
    EXPECT_EQ(chords[3].bass, 2);  // E
}

TEST(SongNotation, TextOutsideTheNotationIsRefused) {
    struct Case {
        const char* melody;
        int slots;
        const char* error;
    };
    // Apart from the row testing the count, slots equals the length the text was meant to fill, so
    // a wrong count can't be what refuses it.
    const Case cases[] = {
        {"h5", 1, "not a note: h5"},
        {"c5-x", 2, "not a note: c5-x"},
        {"c5 d5", 4, "melody fills 2 sixteenths, not 4"},
        {"(c5 d5", 1, "unfinished ornament"},
        {"[c5 d5 e5]", 1, "ornament with the wrong number of notes"},
    };
    for (const Case& c : cases) {
        std::vector<MelodyNote> notes;
        std::string error;
        EXPECT_FALSE(parse_melody(c.melody, c.slots, notes, error)) << c.melody;
        EXPECT_EQ(error, c.error) << c.melody;
    }
    std::vector<Chord> chords;
    std::string error;
    EXPECT_FALSE(parse_chords("C X", chords, error));
    EXPECT_EQ(error, "not a chord: X");
    // The error string still holds the last message, so the exact match below also shows that it
    // is replaced, not appended to.
    EXPECT_FALSE(parse_chords("C/H", chords, error));
    EXPECT_EQ(error, "not a bass under a chord: C/H");
}

TEST(SongNotation, MarksOfEachSixteenth) {
    int voices = 0, gap = 0;
    Unison unison;
    std::string error;
    EXPECT_TRUE(parse_texture("3.", 0, voices, error));
    EXPECT_EQ(voices, 3);
    // voices is 3 from the call before, so reading 0 proves that '.' writes its value.
    EXPECT_TRUE(parse_texture("3.", 1, voices, error));
    EXPECT_EQ(voices, 0);
    EXPECT_FALSE(parse_texture("8", 0, voices, error));
    EXPECT_EQ(error, "bad texture mark 8");

    EXPECT_TRUE(parse_unison("B", 0, unison, error));
    EXPECT_EQ(unison.melody, 2);
    EXPECT_EQ(unison.bass, 1);
    EXPECT_TRUE(parse_unison("", 5, unison, error));  // empty: all '.'
    // Both fields were nonzero after "B", so a zero sum shows that both were reset.
    EXPECT_EQ(unison.melody + unison.bass, 0);
    // A string with any marks must reach the sixteenth asked for; one mark covers index 0 only.
    EXPECT_FALSE(parse_unison("2", 3, unison, error));
    EXPECT_EQ(error, "unison string too short");

    EXPECT_TRUE(parse_gap("..2", 2, gap, error));
    EXPECT_EQ(gap, 2);
    EXPECT_FALSE(parse_gap("4", 0, gap, error));
    EXPECT_EQ(error, "bad spacing mark 4");
}

}  // namespace
