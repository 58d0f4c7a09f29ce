// Reading Standard MIDI Files into song tables: the built-in song through a
// file and back, the tempo map, the options, the limits of the tables, and
// malformed files, each refused with the byte where it goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/tables.h"
#include "midi/writer.h"
#include "midi/import.h"

namespace {

using midi_writer::Bytes;
using midi_writer::File;

midi::Song convert(const File& file, const midi::Options& options = {}) {
    const Bytes bytes = file.bytes();
    return midi::convert(midi::read(bytes.data(), bytes.size()), options);
}

// Song ticks of the notes, end marker left out.
std::vector<int> ticks_of(const midi::Song& song) {
    return std::vector<int>(song.times.begin(), song.times.end() - 1);
}

TEST(MidiRoundTrip, TheBuiltInSongComesBackAsTheSameTables) {
    struct Case {
        int format;
        int note_tracks;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{1, 3}}) {
        const File file = midi_writer::song_file(times, pitches, event_count, c.format, c.note_tracks);
        const midi::Song song = convert(file);
        const std::vector<std::uint16_t> want_times(times, times + event_count);
        const std::vector<std::uint16_t> want_pitches(pitches, pitches + event_count);
        EXPECT_EQ(song.times, want_times) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        EXPECT_EQ(song.pitches, want_pitches) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        EXPECT_EQ(song.notes, event_count - 1u);
        EXPECT_DOUBLE_EQ(song.seconds, times[event_count - 1] * 82.0 / 31250.0);
    }
}

// An event at t seconds goes to song tick round(t * 31250 / 82).
int song_tick(double seconds) { return static_cast<int>(std::lround(seconds * 31250.0 / 82.0)); }

TEST(MidiTempo, TheTempoMapOfAllTracksTimesEveryTrack) {
    // Format 1: the tempo changes stand in track 0, the notes in tracks 1
    // and 2. 96 ticks a quarter; 120 quarters a minute until the first change.
    File file;
    file.division = 96;
    file.add().tempo(96, 250000).tempo(192, 1000000).end();
    file.add().note_on(0, 0, 60).note_on(96, 0, 62).note_on(96, 0, 64).note_on(96, 0, 65).end();
    file.add().note_on(240, 1, 67).note_on(96, 1, 69).end();
    const midi::Song song = convert(file);
    // Quarter 1 lasts 0.5 s, quarters 2 and 3 0.25 s each, then 1 s each.
    EXPECT_EQ(ticks_of(song), (std::vector<int>{0, song_tick(0.5), song_tick(0.75), song_tick(0.875),
                                                song_tick(1.0), song_tick(1.5)}));
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 50, 52, 55, 53, 57, 0}));
}

TEST(MidiTempo, TheLastChangeAtOneTickHoldsAndHalvesRoundUp) {
    // One tick a quarter, 1312 microseconds a quarter: half a song tick.
    File file;
    file.division = 1;
    file.add().tempo(0, 999999).tempo(0, 1312).note_on(1, 0, 60).note_on(2, 0, 60).end();
    EXPECT_EQ(ticks_of(convert(file)), (std::vector<int>{1, 2}));  // 0.5 and 1.5
}

TEST(MidiTempo, SmpteDivisionsCountFramesAndIgnoreTempo) {
    struct Case {
        int fps;
        int ticks_per_frame;
        double seconds_per_tick;
    };
    for (const Case c : {Case{25, 40, 1.0 / 1000}, Case{24, 4, 1.0 / 96}, Case{29, 100, 1001.0 / 3000000},
                         Case{30, 1, 1.0 / 30}}) {
        File file;
        file.division = static_cast<std::uint16_t>(((256 - c.fps) << 8) | c.ticks_per_frame);
        file.add().tempo(0, 250000).note_on(1000, 0, 60).note_on(3000, 0, 60).end();
        EXPECT_EQ(ticks_of(convert(file)),
                  (std::vector<int>{song_tick(1000 * c.seconds_per_tick), song_tick(4000 * c.seconds_per_tick)}))
            << c.fps << " frames a second";
    }
}

TEST(MidiNotes, OnlyNoteOnsAboveVelocityZeroAreEventsInNoteOrderPerTick) {
    File file;
    file.add()
        .note_on(0, 0, 72)
        .note_on(0, 3, 60)
        .running(0, 72, 90)   // running status: a second C5, kept
        .running(0, 64, 0)    // velocity 0: a note-off
        .note_off(0, 0, 72)
        .event(0, {0xB0, 7, 100})  // controller
        .event(0, {0xC0, 5})       // program change
        .meta_text(0, "melody")
        .event(0, {0xF0, 0x02, 0x7E, 0xF7})  // system exclusive
        .note_on(96, 0, 67)
        .end();
    const midi::Song song = convert(file);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 60, 60, 55, 0}));
    EXPECT_EQ(ticks_of(song), (std::vector<int>{0, 0, 0, song_tick(0.5)}));
    EXPECT_EQ(song.times.back(), song_tick(0.5) + 240);
}

TEST(MidiOptions, ShiftPercussionFoldingAndTail) {
    File file;
    file.add().note_on(0, 9, 36).note_on(0, 0, 5).note_on(96, 0, 127).note_on(96, 9, 38).end();
    const Bytes bytes = file.bytes();
    const midi::File read = midi::read(bytes.data(), bytes.size());

    // By default the percussion goes, and note 5 falls below 0.
    try {
        midi::convert(read, {});
        ADD_FAILURE() << "note 5 shifted by -12 was accepted";
    } catch (const midi::Error& e) {
        EXPECT_EQ(std::string(e.what()), "note 5 at 0.000 s (byte 27) is -7 after the shift of -12, outside 0 to 131");
    }

    midi::Options folded;
    folded.fold_octaves = true;
    folded.tail = 10;
    midi::Song song = midi::convert(read, folded);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{5, 115, 0}));  // -7 + 12; 115 stays
    EXPECT_EQ(song.folded, 1u);
    EXPECT_EQ(song.percussion_dropped, 2u);
    EXPECT_EQ(song.times.back(), song_tick(0.5) + 10);

    midi::Options all;
    all.shift = 5;
    all.keep_percussion = true;
    all.fold_octaves = true;
    song = midi::convert(read, all);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{10, 41, 120, 43, 0}));  // 132 folds to 120
    EXPECT_EQ(song.folded, 1u);
    EXPECT_EQ(song.percussion_dropped, 0u);
}

// The message of the error a conversion throws, or "" if none.
std::string conversion_error(const File& file, const midi::Options& options = {}) {
    try {
        convert(file, options);
    } catch (const midi::Error& e) {
        return e.what();
    }
    return "";
}

TEST(MidiLimits, TheSongTablesBoundNotesAndTicks) {
    File none;
    none.add().meta_text(0, "silence").end();
    EXPECT_EQ(conversion_error(none), "no notes");
    File drums;
    drums.add().note_on(0, 9, 36).end();
    EXPECT_EQ(conversion_error(drums), "no notes but on the percussion channel, 10");

    // 65534 notes fit with the end marker; one more does not.
    for (const int notes : {65534, 65535}) {
        File many;
        midi_writer::Track& t = many.add();
        for (int i = 0; i < notes; ++i) t.note_on(0, 0, 60);
        t.end();
        EXPECT_EQ(conversion_error(many), notes == 65534 ? "" : "65535 notes: the song tables hold at most 65534");
    }

    // One file tick per song tick: the end marker may fall on 65535, not later.
    File late;
    late.division = 60;
    late.add().tempo(0, 157440).note_on(65535 - 240, 0, 60).end();
    EXPECT_EQ(conversion_error(late), "");
    midi::Options longer;
    longer.tail = 0;
    EXPECT_EQ(conversion_error(late, longer), "a tail of 0 ticks: it must be 1 to 65535");
    longer.tail = 241;
    EXPECT_EQ(conversion_error(late, longer).rfind("the end marker would fall at tick 65536 (172.0 s)", 0), 0u);

    // A time far past the clock's range neither wraps nor overflows.
    File far;
    far.division = 1;
    far.add().tempo(0, 0xFFFFFF).note_on(0x0FFFFFFF, 0, 60).note_on(0x0FFFFFFF, 0, 60).end();
    EXPECT_EQ(conversion_error(far), "a note falls past tick 65535 (about 172 s), the last the song clock reaches");
}

// Malformed files: each is refused with its problem and the byte it lies at.
TEST(MidiBadInput, EachProblemIsNamedWithItsOffset) {
    const auto header = [](int format, int tracks, int division) {
        Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
        midi_writer::put_u16(b, static_cast<unsigned>(format));
        midi_writer::put_u16(b, static_cast<unsigned>(tracks));
        midi_writer::put_u16(b, static_cast<unsigned>(division));
        return b;
    };
    const auto with_track = [&](const Bytes& body, int format = 1) {
        Bytes b = header(format, 1, 96);
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        midi_writer::put_u32(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const Bytes two_notes = {0x00, 0x90, 60, 100, 0x10, 0x90, 62, 100};
    const char* const not_midi = "not a Standard MIDI File: it does not start with an MThd header";
    const auto extended = [&](Bytes b, const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        std::size_t offset;
    };
    const Case cases[] = {
        {"empty file", {}, not_midi, 0},
        {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1}, not_midi, 0},
        {"short header chunk", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1},
         "header chunk of length 4 (6 expected)", 4},
        {"header past the end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0},
         "chunk length 6 runs past the end of the file", 4},
        {"format 2", header(2, 1, 96), "format 2 (independent sequences) is not supported: only formats 0 and 1", 8},
        {"format 7", header(7, 1, 96), "unknown format 7", 8},
        {"division 0", header(1, 1, 0), "division of 0 ticks a quarter note", 12},
        {"23 frames a second", header(1, 1, 0xE928), "bad SMPTE division 0xE928", 12},
        {"missing tracks", header(1, 2, 96), "the header announces 2 tracks but the file holds 0", 14},
        {"truncated chunk header", extended(with_track(two_notes), {'M', 'T', 'r'}),
         "truncated chunk: 3 bytes where a chunk header needs 8", 30},
        {"track past the end", [&] { Bytes b = with_track(two_notes); b.pop_back(); return b; }(),
         "chunk length 8 runs past the end of the file", 18},
        {"number of five bytes", with_track({0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 60, 100}),
         "bad variable-length number: longer than four bytes", 22},
        {"number cut by the track end", with_track({0x00, 0x90, 60, 100, 0x81}),
         "bad variable-length number: it runs past the end of the track", 26},
        {"running status first", with_track({0x00, 60, 100}), "running status with no status byte", 23},
        {"running status after a meta event",
         with_track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 62, 100}),
         "running status with no status byte", 31},
        {"event cut by the track end", with_track({0x00, 0x90, 60}), "truncated event: the track ends inside it", 23},
        {"delta time with no event", with_track({0x00, 0x90, 60, 100, 0x00}),
         "truncated event: the track ends after a delta time", 27},
        {"meta length past the track end", with_track({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}),
         "truncated event: its length runs past the end of the track", 23},
        {"status byte as data", with_track({0x00, 0x90, 60, 0x80}), "data byte 0x80 has its top bit set", 25},
        {"real-time byte", with_track({0x00, 0xF8}), "unexpected status byte 0xF8", 23},
        {"tempo of two bytes", with_track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}),
         "tempo event of length 2 (3 expected)", 23},
        {"tempo 0", with_track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0 microseconds a quarter note", 23},
    };
    for (const Case& c : cases) {
        try {
            midi::read(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const midi::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
            EXPECT_TRUE(e.has_offset) << c.name;
            EXPECT_EQ(e.offset, c.offset) << c.name;
        }
    }
}

TEST(MidiBadInput, WhatFollowsTheEndOfATrackAndUnknownChunksAreSkipped) {
    Bytes b = File{}.bytes();  // header, no tracks yet
    b[11] = 1;                 // one track announced
    b.insert(b.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0xFF, 0xFF});
    const Bytes body = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0xF8, 0xF8};
    b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())});
    b.insert(b.end(), body.begin(), body.end());
    const midi::File file = midi::read(b.data(), b.size());
    ASSERT_EQ(file.notes.size(), 1u);
    EXPECT_EQ(file.notes[0].note, 60);
    EXPECT_EQ(file.notes[0].offset, 33u);
}

}  // namespace
