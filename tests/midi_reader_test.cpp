// Reading Standard MIDI Files: malformed files, each refused with the byte
// where it goes wrong; the deviations accepted with a warning, chunks that
// are read or refused but never skipped in silence, the RMID wrapper, and
// the order of the events of many tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "data/song.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"

namespace {

using midi::Bytes;
using midi::FileBuilder;

// Two tracks of one note each, 60 then 64: 14 + 2 x 16 bytes. The first
// track's header is at byte 14, its length at 18; the second's at 30 and 34.
Bytes two_tracks() {
    // Each track is an 8-byte chunk header and 8 bytes of events: the note-on at bytes 22 to 25
    // and the end of track at 26 to 29, then the same at 38 and 42. The low bytes of the two chunk
    // lengths are at 21 and 37, the places the cases below patch.
    FileBuilder two;
    two.add().note_on(0, 0, 60).end();
    two.add().note_on(0, 0, 64).end();
    return two.bytes();
}

// `bytes` with `more` inserted at `at`, or at the end.
Bytes with(Bytes bytes, const Bytes& more, std::size_t at = static_cast<std::size_t>(-1)) {
    // The default of `at` is the largest size_t, past the size of any vector, so it selects the
    // end. An `at` equal to the size also appends, through the other branch.
    bytes.insert(at > bytes.size() ? bytes.end() : bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(),
                 more.end());
    return bytes;
}

// `bytes` with the byte at `at` set to `value`.
Bytes patched(Bytes bytes, std::size_t at, std::uint8_t value) {
    // There is no bounds check: `at` must lie inside `bytes`. The argument is a copy, so the
    // caller's bytes stay as they were.
    bytes[at] = value;
    return bytes;
}

// Malformed files: each is refused with its problem and the byte it lies at.
TEST(MidiBadInput, EachProblemIsNamedWithItsOffset) {
    // The 14 bytes of an MThd chunk: format at byte 8, track count at 10, division at 12. The
    // cases that use it alone hold no track, so those expecting an error at 8 or 12 also show that
    // these fields are checked before the tracks are counted.
    const auto header = [](int format, int tracks, int division) {
        Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
        midi::put_u16(b, static_cast<unsigned>(format));
        midi::put_u16(b, static_cast<unsigned>(tracks));
        midi::put_u16(b, static_cast<unsigned>(division));
        return b;
    };
    // The body starts at byte 22, after the 14-byte header and the 8 bytes of the chunk's type and
    // length, so an expected offset is 22 plus an index into the body. An event's problem is
    // placed after its delta time: with a delta of one byte, that is byte 23. The chunk length is
    // the exact body size, and no end-of-track event is added.
    const auto with_track = [&](const Bytes& body, int format = 1) {
        Bytes b = header(format, 1, 96);
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        midi::put_u32(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const Bytes two_notes = {0x00, 0x90, 60, 100, 0x10, 0x90, 62, 100};
    const char* const not_midi = "not a Standard MIDI File: it does not start with an MThd header";
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        // Counted from the first byte of the whole input, RIFF wrapper included: in "RMID holding
        // a bad file" the MIDI file starts at byte 20 and its bad event lies 23 bytes in, which
        // gives 43.
        std::size_t offset;
    };
    // A chunk that is whole but ends inside an event is refused here, while a chunk cut by the end
    // of the file is accepted in MidiQuirks with the cut event dropped. Likewise trailing bytes
    // that begin like MTrk are refused, since a track would be lost, but other trailing bytes only
    // draw a warning.
    const Case cases[] = {
        {"empty file", {}, not_midi, 0},
        {"not MIDI", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, not_midi, 0},
        {"RIFF cut short",
         {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1},
         "not a Standard MIDI File: a RIFF header cut short, 10 bytes where it needs 12",
         0},
        {"RIFF of another form",
         {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "not a Standard MIDI File: a RIFF file of form \"WAVE\"; MIDI in RIFF is of form \"RMID\"",
         8},
        {"RMID without its data chunk",
         {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'},
         "RMID file with no \"data\" chunk, where its MIDI file would be",
         12},
        {"RMID data past the end",
         [&] {
             // The MIDI file is 14 + 8 + 8 = 30 bytes, which is the data chunk's length, held at
             // byte 16 after "RIFF", its length, "RMID" and "data". Dropping the last byte leaves
             // 29, so the length no longer fits.
             Bytes b = midi::rmid(with_track(two_notes));
             b.pop_back();
             return b;
         }(),
         "RIFF chunk length 30 runs past the end of the file", 16},
        {"RMID data not MIDI", midi::rmid({'M', 'T', 'r', 'k', 0, 0, 0, 0}), not_midi, 20},
        {"RMID holding a bad file", midi::rmid(with_track({0x00, 0x90, 60})),
         "truncated event: the track ends inside it", 43},
        {"short header chunk",
         {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1},
         "header chunk of length 4 (6 expected)",
         4},
        {"header past the end",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0},
         "chunk length 6 runs past the end of the file",
         4},
        {"format 2", header(2, 1, 96), "format 2 (independent sequences) is not supported: only formats 0 and 1", 8},
        {"format 7", header(7, 1, 96), "unknown format 7", 8},
        {"division 0", header(1, 1, 0), "division of 0 ticks a quarter note", 12},
        {"23 frames a second", header(1, 1, 0xE928), "bad SMPTE division 0xE928", 12},
        {"missing tracks", header(1, 2, 96), "the header announces 2 tracks but the file holds 0", 14},
        {"number of five bytes", with_track({0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 60, 100}),
         "bad variable-length number: longer than four bytes", 22},
        {"number cut by the track end", with_track({0x00, 0x90, 60, 100, 0x81}),
         "bad variable-length number: it runs past the end of the track", 26},
        {"running status first", with_track({0x00, 60, 100}), "running status with no status byte", 23},
        {"event cut by the track end", with_track({0x00, 0x90, 60}), "truncated event: the track ends inside it", 23},
        {"delta time with no event", with_track({0x00, 0x90, 60, 100, 0x00}),
         "truncated event: the track ends after a delta time", 27},
        {"meta length past the track end", with_track({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}),
         "truncated event: its length runs past the end of the track", 23},
        {"real-time byte", with_track({0x00, 0xF8}), "unexpected status byte 0xF8", 23},
        {"tempo of two bytes", with_track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), "tempo event of length 2 (3 expected)",
         23},
        {"tempo 0", with_track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0 microseconds a quarter note", 23},
        // Chunks misframed so that a track would be lost.
        {"a track header cut short at the end", with(two_tracks(), {'M', 'T', 'r'}),
         "track chunk cut short: 3 bytes of its 8-byte header", 46},
        {"a cut inside a later track's header",
         [] {
             Bytes b = two_tracks();
             // The second track's header starts at byte 30, so 36 bytes keep its type and only
             // half of its length.
             b.resize(36);
             return b;
         }(),
         "track chunk cut short: 6 bytes of its 8-byte header", 30},
        {"a track length of 0", patched(two_tracks(), 21, 0),
         "the track has no end-of-track event and no chunk follows it: its chunk length, 0, is too short", 18},
        {"a header length of 7", patched(two_tracks(), 7, 7), "header chunk of length 7 (6 expected)", 4},
    };
    // Failures here do not stop the loop, so one run reports every case that goes wrong, each
    // under its name.
    for (const Case& c : cases) {
        try {
            midi::read(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const midi::Error& e) {
            // The message is compared whole and carries no byte number; the place is kept apart in
            // `offset`. Making a std::string compares the text, where two char pointers would
            // compare addresses.
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
            // Offset 0 is a real answer for several cases, so the flag is needed to tell it from
            // no offset at all.
            EXPECT_TRUE(e.has_offset) << c.name;
            EXPECT_EQ(e.offset, c.offset) << c.name;
        }
    }
}

// Deviations real files carry: each is read through, with one warning.
TEST(MidiQuirks, EachIsAcceptedWithOneWarningAndItsOffset) {
    // The note numbers in the order the reader gives them, to show that a deviation lost no note
    // beyond the one a cut takes away.
    const auto notes_of = [](const midi::ParsedFile& file) {
        std::vector<int> notes;
        for (const midi::NoteOn& n : file.note_ons) notes.push_back(n.note);
        return notes;
    };
    // The same two tracks as two_tracks(), kept as a builder so that copies of it can announce
    // another number of tracks.
    FileBuilder two;
    two.add().note_on(0, 0, 60).end();
    two.add().note_on(0, 0, 64).end();
    const auto padded = [](const Bytes& more) { return with(two_tracks(), more); };
    // The second chunk's only event fills bytes 38 to 41, so the chunk ends at 42, where the
    // missing end of track is reported.
    FileBuilder no_end;
    no_end.add().note_on(0, 0, 60).end();
    no_end.add().note_on(0, 0, 64);
    FileBuilder announced_three = two;
    announced_three.announced_tracks = 3;
    FileBuilder announced_one = two;
    announced_one.announced_tracks = 1;
    FileBuilder running;
    // The body starts at byte 22: the note-on takes 4 bytes and the text event 5, so the first
    // running event has its delta at 31 and its first data byte at 32. In a Standard MIDI File,
    // meta and system-exclusive events cancel running status, so both running events rely on the
    // reader keeping 0x90.
    running.add()
        .note_on(0, 0, 60)
        .meta_text(0, "x")
        .running(0, 62, 100)  // at byte 32
        .event(0, {0xF0, 0x01, 0xF7})
        .running(0, 64, 100)
        .end();
    FileBuilder top_bits;
    // The velocity 0xCC is at byte 25, the first of the two counted. The second is the note number
    // 0xBE, whose low seven bits are 0x3E, or 62.
    top_bits.add().note_on(0, 0, 60, 0xCC).event(0, {0x90, 0xBE, 100}).end();
    // `size` must not exceed the present size, or resize would add zeros instead of cutting.
    const auto cut_at = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<int> notes;
        const char* warning;
        std::size_t offset;
        // Selects the wording that describe() is expected to use, "the first at byte" in place of
        // "at byte".
        bool several = false;  // the offset is the first of those the warning counts
    };
    // A length is followed from the start of its chunk's body. With 9 in place of 8 the first
    // track ends at 22 + 9 = 31, one byte into the MTrk at 30; with 24 it ends at 46, having
    // covered the whole second track. The warning's offset is where the wrong length led, not
    // where the length is stored. For a chunk cut by the end of the file it is the length field,
    // byte 34, and the message gives the cut event by the byte of its delta time, 38 or 42.
    const Case cases[] = {
        {"four bytes of padding",
         padded({0, 0, 0, 0}),
         {60, 64},
         "4 bytes after the last chunk do not make a chunk: ignored",
         46},
        {"zeros long enough for a chunk header",
         padded(Bytes(20, 0)),
         {60, 64},
         "20 bytes after the last chunk do not make a chunk: ignored",
         46},
        {"a foreign chunk running past the end",
         padded({'X', 'Y', 'Z', 'W', 0, 0, 1, 0, 7}),
         {60, 64},
         "9 bytes after the last chunk do not make a chunk: ignored",
         46},
        {"fewer tracks than announced",
         announced_three.bytes(),
         {60, 64},
         "the header announces 3 tracks but the file holds 2: playing those",
         46},
        {"more tracks than announced",
         announced_one.bytes(),
         {60, 64},
         "the header announces 1 track but the file holds 2: playing them all",
         46},
        {"running status after meta and sysex events",
         running.bytes(),
         {60, 62, 64},
         "running status continued after a meta or system-exclusive event 2 times: the channel status before it kept",
         32,
         true},
        // A chunk is read or refused, never skipped in silence.
        {"a track length one too long",
         patched(two_tracks(), 21, 9),
         {60, 64},
         "a chunk's length runs 1 byte into the MTrk header at byte 30: read on from there",
         31},
        {"a track length over the next track",
         patched(two_tracks(), 21, 8 + 16),
         {60, 64},
         "a chunk's length runs 16 bytes into the MTrk header at byte 30: read on from there",
         46},
        {"bytes between chunks that make none",
         with(two_tracks(), {0, 1, 2}, 30),
         {60, 64},
         "3 bytes that make no chunk stand before the MTrk header at byte 33: read on from there",
         30},
        {"a chunk of another type",
         with(two_tracks(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0xFF, 0xFF}, 30),
         {60, 64},
         "1 chunk of a type other than MTrk skipped, such as \"XFIH\"",
         30},
        {"a track without an end-of-track event",
         no_end.bytes(),
         {60, 64},
         "1 track ends without an end-of-track event: played to the end of the chunk",
         42},
        // What players forgive: a velocity of 0xCC and a note of 0xBE.
        {"data bytes with the top bit set",
         top_bits.bytes(),
         {60, 62},
         "2 data bytes of channel messages with the top bit set: taken as their low seven bits",
         25,
         true},
        // The end of the file cuts the second track's chunk, whose length
        // (at byte 34) is 8: a download that stopped early.
        {"a last track's length past the end, its events all there",
         patched(two_tracks(), 37, 12),
         {60, 64},
         "a track's chunk length, 12, runs past the end of the file, which holds 8 bytes of it: read to the end",
         34},
        {"a file cut inside its last event",
         cut_at(two_tracks(), 44),
         {60, 64},
         "a track's chunk length, 8, runs past the end of the file, which holds 6 bytes of it: read to the end, and "
         "the event it cuts short, at byte 42, dropped",
         34},
        {"a file cut inside a note",
         cut_at(two_tracks(), 41),
         {60},
         "a track's chunk length, 8, runs past the end of the file, which holds 3 bytes of it: read to the end, and "
         "the event it cuts short, at byte 38, dropped",
         34},
        {"a second file appended to the first",
         with(two_tracks(), two_tracks()),
         {60, 64},
         "a second MThd header after the 2 tracks the first announces: the file ends there, and the 46 bytes from "
         "there on, another file, not played",
         46},
        {"a second file after padding",
         with(padded({0, 0}), two_tracks()),
         {60, 64},
         "a second MThd header after the 2 tracks the first announces: the file ends there, and the 46 bytes from "
         "there on, another file, not played",
         48},
        {"a second file inside the last track's length",
         with(patched(two_tracks(), 37, 8 + 20), two_tracks()),
         {60, 64},
         "a second MThd header after the 2 tracks the first announces: the file ends there, and the 46 bytes from "
         "there on, another file, not played",
         46},
    };
    for (const Case& c : cases) {
        const midi::ParsedFile file = midi::read(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(notes_of(file), c.notes) << c.name;
        // Exactly one: a deviation must not also raise a second warning, as padding before an
        // appended file might. This is an ASSERT because the lines below index the first warning,
        // so a failure here ends the test and leaves the later cases unrun.
        ASSERT_EQ(file.warnings.size(), 1u)
            << c.name << ": " << (file.warnings.empty() ? "no warning" : midi::describe(file.warnings.back()));
        EXPECT_EQ(file.warnings[0].message, c.warning) << c.name;
        EXPECT_TRUE(file.warnings[0].has_offset) << c.name;
        EXPECT_EQ(file.warnings[0].offset, c.offset) << c.name;
        // describe() adds the place to the message, so four bytes of padding end in " (at byte
        // 46)" and the running status case in " (the first at byte 32)".
        EXPECT_EQ(midi::describe(file.warnings[0]), std::string(c.warning) +
                                                        (c.several ? " (the first at byte " : " (at byte ") +
                                                        std::to_string(c.offset) + ")")
            << c.name;
    }
}

// The built-in song is read bare and wrapped, and both readings must agree note by note except for
// the byte offsets.
TEST(MidiQuirks, AnRmidWrapperIsUnwrapped) {
    const FileBuilder file = midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 2);
    const Bytes bare = file.bytes();
    // A LIST chunk of odd length, padded, before the data chunk: the file
    // starts 8 + 4 + (8 + 3 + 1) + 8 = 32 bytes in.
    const Bytes wrapped = midi::rmid(bare, {'a', 'b', 'c'});
    const midi::ParsedFile from_bare = midi::read(bare.data(), bare.size());
    const midi::ParsedFile from_rmid = midi::read(wrapped.data(), wrapped.size());
    // Neither the wrapper nor the LIST chunk before the data is a deviation, so they are passed
    // over without a warning.
    EXPECT_TRUE(from_rmid.warnings.empty());
    ASSERT_EQ(from_rmid.note_ons.size(), from_bare.note_ons.size());
    for (std::size_t k = 0; k < from_bare.note_ons.size(); ++k) {
        ASSERT_EQ(from_rmid.note_ons[k].note, from_bare.note_ons[k].note);
        ASSERT_EQ(from_rmid.note_ons[k].tick, from_bare.note_ons[k].tick);
        // Offsets count from the start of the RMID file, so that they point into the bytes the
        // user has; each is moved by the 32 bytes before the MIDI file.
        ASSERT_EQ(from_rmid.note_ons[k].offset, from_bare.note_ons[k].offset + 32);
    }
    // Equal readings could still both be wrong, so the converted times are also held against the
    // table the song was built from.
    EXPECT_EQ(midi::convert(from_rmid, {}).times,
              std::vector<std::uint32_t>(tables::times, tables::times + tables::event_count));
}

// A data byte with its top bit set is its low seven bits, as players take
// it: 0xCC is velocity 76, and 0x80 is 0, a note-off.
TEST(MidiQuirks, ADataByteWithItsTopBitSetIsItsLowSevenBits) {
    FileBuilder file;
    // Both events carry the status of a note-on. The second, 10 ticks later, becomes a note-off
    // only because its velocity is 0 once the top bit is gone.
    file.add().note_on(0, 0, 60, 0xCC).note_on(10, 0, 60, 0x80).end();
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());
    // One and not two: the second event must not be counted as a note that starts.
    ASSERT_EQ(read.note_ons.size(), 1u);
    EXPECT_EQ(read.note_ons[0].velocity, 0x4C);
    // The note-off is found among the expression events, and it is the only one there.
    ASSERT_EQ(read.expression.size(), 1u);
    EXPECT_EQ(read.expression[0].kind, midi::Expression::note_off);
    EXPECT_EQ(read.expression[0].tick, 10u);
}

// The chunk's length is honest but its end-of-track event comes early. What lies between the two
// is passed over with one warning.
TEST(MidiQuirks, BytesAfterTheEndOfATrackAreIgnored) {
    Bytes b = FileBuilder{}.bytes();  // header, no tracks yet
    b[11] = 1;                        // one track announced
    // The note is at bytes 22 to 25 and the end of track at 26 to 29, so the leftover bytes start
    // at 30. They are 0xF8, which is refused as an event in MidiBadInput, so accepting the file
    // shows that they are not parsed.
    const Bytes body = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0xF8, 0xF8};
    // The length field's last byte holds the whole size, 10, so the body must stay under 256
    // bytes. The cast is required because a braced list does not allow narrowing from size_t.
    b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())});
    b.insert(b.end(), body.begin(), body.end());
    const midi::ParsedFile file = midi::read(b.data(), b.size());
    ASSERT_EQ(file.note_ons.size(), 1u);
    EXPECT_EQ(file.note_ons[0].note, 60);
    // A note's offset is that of its status byte, one past the one-byte delta time at 22.
    EXPECT_EQ(file.note_ons[0].offset, 23u);
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(midi::describe(file.warnings[0]), "bytes after the end-of-track event in 1 track: ignored (at byte 30)");
}

// The events of all tracks come in order of tick, those of one tick in
// track order and then in file order, however the tracks' ticks run.
TEST(MidiTracks, EventsOfAllTracksAreOrderedByTickThenTrackThenFile) {
    // Deltas add up within a track: track 0 has notes 1 and 2 at tick 30, track 1 has note 3 at
    // 20, track 2 has note 4 at 10 and notes 5 and 6 at 30, and track 3 has note 7 at 0. The last
    // track thus starts first, and four notes from two tracks share tick 30.
    FileBuilder file;
    file.add().note_on(30, 0, 1).note_on(0, 0, 2).tempo(0, 400000).end();
    file.add().note_on(20, 0, 3).tempo(10, 300000).end();
    file.add().note_on(10, 0, 4).note_on(20, 0, 5).note_on(0, 0, 6).end();
    file.add().note_on(0, 0, 7).end();
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());
    std::vector<std::pair<int, int>> notes;
    for (const midi::NoteOn& n : read.note_ons) notes.emplace_back(static_cast<int>(n.tick), n.note);
    // The notes are numbered in the order they were added, so at tick 30 the run 1, 2, 5, 6 shows
    // track order first and file order within a track.
    EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{0, 7}, {10, 4}, {20, 3}, {30, 1}, {30, 2}, {30, 5}, {30, 6}}));
    // Both tempo changes fall on tick 30, track 1's as 20 + 10, so their order decides which tempo
    // holds from there on.
    ASSERT_EQ(read.tempi.size(), 2u);
    EXPECT_EQ(read.tempi[0].microseconds_per_quarter, 400000u);  // tick 30 in track 0 before tick 30 in track 1
    EXPECT_EQ(read.tempi[1].microseconds_per_quarter, 300000u);
}

// Many tracks that overlap, their first ticks far apart and out of order
// (past 2^30, so that sorting them takes more than one pass over the
// ticks' digits): the same order, that of a stable sort of every note by
// tick.
TEST(MidiTracks, ManyOverlappingTracksComeInTheSameOrder) {
    FileBuilder file;
    std::vector<std::tuple<std::uint64_t, int, int>> notes;  // tick, track, note
    for (int k = 0; k < 300; ++k) {
        midi::TrackBuilder& t = file.add();
        std::uint64_t tick = 0;
        for (int i = 0; i < 4; ++i) {
            // At most 999 shifted by 18, or 261,881,856, which stays below 2^28, the limit of a
            // four-byte delta time. Larger distances are therefore built from four deltas.
            const auto delta = static_cast<std::uint32_t>((k * 7919 + i * 104729) % 1000) << 18;
            // An empty text event moves the track forward in time without adding a note to the
            // expected list.
            t.meta_text(delta, "");
            tick += delta;
        }
        for (int n = 0; n < 3; ++n) {
            // The shift grows with n, so the three deltas reach up to 6, 1,536 and 393,216 and
            // vary different bytes of the tick. Some are 0: in track 2, n = 1 gives 63 % 7 = 0, so
            // its second note shares the tick of its first and their file order is tested.
            const auto delta = static_cast<std::uint32_t>((k * 31 + n) % 7) << (n * 8);
            t.note_on(delta, 0, (k + n) % 100);
            tick += delta;
            notes.emplace_back(tick, k, (k + n) % 100);
        }
        t.end();
    }
    // The list was filled track by track and in file order within each. Comparing ticks alone with
    // a stable sort keeps that order among equal ticks, which is the rule the reader must follow.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());
    ASSERT_EQ(read.note_ons.size(), notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        // ASSERT stops at the first note out of place, since one misplaced note would shift many
        // of the 900 and bury the cause.
        ASSERT_EQ(read.note_ons[k].tick, std::get<0>(notes[k])) << k;
        ASSERT_EQ(read.note_ons[k].note, std::get<2>(notes[k])) << k;
    }
}

}  // namespace
