// Reading Standard MIDI Files into song tables: the built-in song through a
// file and back, the tempo map, the options, the limits of the tables and
// --cut, the sixteen notes a tick can sound, the events counted as ignored,
// the quirks accepted with a warning, and malformed files, each refused with
// the byte where it goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/song.h"
#include "midi/writer.h"
#include "midi/convert.h"
#include "midi/reader.h"

namespace {

using midi_writer::Bytes;
using midi_writer::File;

// The file goes through its bytes, so every conversion here also runs the reader. An Error thrown
// by either step leaves this helper uncaught, which conversion_error below relies on.
midi::Song convert(const File& file, const midi::Options& options = {}) {
    const Bytes bytes = file.bytes();
    return midi::convert(midi::read(bytes.data(), bytes.size()), options);
}

// Song ticks of the notes, end marker left out.
std::vector<int> ticks_of(const midi::Song& song) {
    // The table must hold at least the end marker: on an empty one, end() - 1 would be undefined.
    // The copy to int lets the result compare with song_tick.
    return std::vector<int>(song.times.begin(), song.times.end() - 1);
}

TEST(MidiRoundTrip, TheBuiltInSongComesBackAsTheSameTables) {
    struct Case {
        int format;
        int note_tracks;
    };
    // Format 0 keeps tempo and notes in one track. With three note tracks in format 1 the reader
    // and converter have to merge them back into the order of the tables.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{1, 3}}) {
        const File file = midi_writer::song_file(tables::times, tables::pitches, tables::event_count, c.format, c.note_tracks);
        const midi::Song song = convert(file);
        const std::vector<std::uint16_t> want_times(tables::times, tables::times + tables::event_count);
        const std::vector<std::uint16_t> want_pitches(tables::pitches, tables::pitches + tables::event_count);
        EXPECT_EQ(song.times, want_times) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        EXPECT_EQ(song.pitches, want_pitches) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        // event_count includes the end marker, which is not a note.
        EXPECT_EQ(song.notes, tables::event_count - 1u);
        // The length runs to the end marker, not to the last note. A song tick is 82 / 31250 s, or
        // 2.624 ms.
        EXPECT_DOUBLE_EQ(song.seconds, tables::times[tables::event_count - 1] * 82.0 / 31250.0);
    }
}

// An event at t seconds goes to song tick round(t * 31250 / 82).
int song_tick(double seconds) { return static_cast<int>(std::lround(seconds * 31250.0 / 82.0)); }

TEST(MidiTempo, TheTempoMapOfAllTracksTimesEveryTrack) {
    // Format 1: the tempo changes stand in track 0, the notes in tracks 1
    // and 2. 96 ticks a quarter; 120 quarters a minute until the first change.
    File file;
    file.division = 96;
    // The numbers are delta times, so the changes stand at ticks 96 and 288, not 96 and 192.
    file.add().tempo(96, 250000).tempo(192, 1000000).end();
    file.add().note_on(0, 0, 60).note_on(96, 0, 62).note_on(96, 0, 64).note_on(96, 0, 65).end();
    // Tick 240 is 144 ticks after the first change: 0.5 + 144 / 96 x 0.25 = 0.875 s. Tick 336 is
    // 48 ticks after the second: 1.0 + 48 / 96 x 1 = 1.5 s.
    file.add().note_on(240, 1, 67).note_on(96, 1, 69).end();
    const midi::Song song = convert(file);
    // Quarter 1 lasts 0.5 s, quarters 2 and 3 0.25 s each, then 1 s each.
    EXPECT_EQ(ticks_of(song), (std::vector<int>{0, song_tick(0.5), song_tick(0.75), song_tick(0.875),
                                                song_tick(1.0), song_tick(1.5)}));
    // The second track's 67 (55 after the shift of -12) comes between the first track's 64 and 65,
    // since notes are merged by time and not track by track. The closing 0 is the end marker's
    // pitch.
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 50, 52, 55, 53, 57, 0}));
}

TEST(MidiTempo, TheLastChangeAtOneTickHoldsAndHalvesRoundUp) {
    // One tick a quarter, 1312 microseconds a quarter: half a song tick.
    File file;
    file.division = 1;
    // The second note stands at file tick 3: 3 x 1312 = 3936 microseconds, or 1.5 song ticks of
    // 2624. Rounding halves to even would give 0 and 2 instead of 1 and 2, and keeping the first
    // tempo would put both notes hundreds of ticks later.
    file.add().tempo(0, 999999).tempo(0, 1312).note_on(1, 0, 60).note_on(2, 0, 60).end();
    EXPECT_EQ(ticks_of(convert(file)), (std::vector<int>{1, 2}));  // 0.5 and 1.5
}

TEST(MidiTempo, SmpteDivisionsCountFramesAndIgnoreTempo) {
    struct Case {
        int fps;
        int ticks_per_frame;
        double seconds_per_tick;
    };
    // 29 stands for 30000 / 1001 frames a second, so with 100 ticks a frame a tick lasts 1001 /
    // 3000000 s.
    for (const Case c : {Case{25, 40, 1.0 / 1000}, Case{24, 4, 1.0 / 96}, Case{29, 100, 1001.0 / 3000000},
                         Case{30, 1, 1.0 / 30}}) {
        File file;
        // An SMPTE division holds the negative frame rate in its high byte, as two's complement,
        // and the ticks a frame in its low byte: 25 frames of 40 ticks give 256 - 25 = 231, so
        // 0xE728.
        file.division = static_cast<std::uint16_t>(((256 - c.fps) << 8) | c.ticks_per_frame);
        // The tempo event is there to be ignored: were it applied, the expected times, which come
        // from the frame rate alone, would not be met. The second note's delta of 3000 puts it at
        // tick 4000.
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
    // In file order the notes of tick 0 are 72, 60, 72; they come out by rising pitch as 48, 60,
    // 60. The later 55 stays behind them, so the sorting is within a tick and never across ticks.
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 60, 60, 55, 0}));
    EXPECT_EQ(ticks_of(song), (std::vector<int>{0, 0, 0, song_tick(0.5)}));
    // With no tail given, the end marker stands 240 song ticks after the last note: 191 + 240 =
    // 431.
    EXPECT_EQ(song.times.back(), song_tick(0.5) + 240);
}

TEST(MidiOptions, ShiftPercussionFoldingAndTail) {
    File file;
    // Channel 9 in the bytes is the percussion channel, 10 to a reader. The header and the track
    // header take 22 bytes and the first event 4, so the delta time of note 5 is byte 26 and its
    // status byte 27, the one the error names.
    file.add().note_on(0, 9, 36).note_on(0, 0, 5).note_on(96, 0, 127).note_on(96, 9, 38).end();
    const Bytes bytes = file.bytes();
    const midi::File read = midi::read(bytes.data(), bytes.size());

    // By default the percussion goes, and note 5 falls below 0.
    try {
        // The failure line after the call is reached only if nothing is thrown.
        midi::convert(read, {});
        ADD_FAILURE() << "note 5 shifted by -12 was accepted";
    } catch (const midi::Error& e) {
        // Notes 5 to 127 fit with shifts -5 to 4: an octave up from -12 is one.
        EXPECT_EQ(std::string(e.what()),
                  "note 5 at 0.000 s (byte 27) is -7 after the shift of -12, outside 0 to 131: --shift 0 brings every "
                  "note of the piece (5 to 127) into range, or --fold-octaves moves those outside it by octaves");
    }

    midi::Options folded;
    folded.fold_octaves = true;
    folded.tail = 10;
    midi::Song song = midi::convert(read, folded);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{5, 115, 0}));  // -7 + 12; 115 stays
    EXPECT_EQ(song.folded, 1u);
    EXPECT_EQ(song.percussion_dropped, 2u);
    // The tail counts from the last note kept, 127 at 0.5 s. The percussion note a quarter later
    // is dropped and does not move the end marker.
    EXPECT_EQ(song.times.back(), song_tick(0.5) + 10);

    midi::Options all;
    // With a shift of 5 the notes 36, 5, 127 and 38 become 41, 10, 132 and 43. Only 132 lies above
    // 131, so one note is folded, and 10 sorts before 41 within tick 0.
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
    // An empty result means the conversion went through, which is how the tests below state that a
    // file is accepted. An exception of another type is not caught and fails the test.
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
    // A file whose notes are all percussion gets a message of its own, because an option would
    // make it playable; a file without notes has no such remedy.
    drums.add().note_on(0, 9, 36).end();
    EXPECT_EQ(conversion_error(drums), "no notes but on the percussion channel, 10 (--percussion plays them)");

    // 65534 notes fit with the end marker; one more does not. Sixteen a
    // tick, as many as can sound.
    for (const int notes : {65534, 65535}) {
        File many;
        midi_writer::Track& t = many.add();
        // A file tick here is 500000 / 96 = 5208 microseconds, nearly two song ticks, so groups of
        // sixteen never share a song tick. None is thinned out, and the count alone decides
        // whether the file is accepted.
        for (int i = 0; i < notes; ++i) t.note_on(i % 16 == 0 ? 1 : 0, 0, 60 + i % 16);
        t.end();
        EXPECT_EQ(conversion_error(many), notes == 65534 ? "" : "65535 notes: the song tables hold at most 65534");
    }

    // One file tick per song tick: the end marker may fall on 65535, not later.
    File late;
    late.division = 60;
    // 157440 / 60 = 2624 microseconds, one song tick. The note falls on 65295 and the default tail
    // of 240 brings the marker to 65535 exactly.
    late.add().tempo(0, 157440).note_on(65535 - 240, 0, 60).end();
    EXPECT_EQ(conversion_error(late), "");
    midi::Options longer;
    longer.tail = 0;
    EXPECT_EQ(conversion_error(late, longer), "a tail of 0 ticks: it must be 1 to 65535");
    // 65295 + 241 = 65536, one past the end. The note itself must now be at 65535 - 241 = 65294 or
    // before, so --cut would drop it, at 65295 x 2.624 ms = 171.334 s.
    longer.tail = 241;
    EXPECT_EQ(conversion_error(late, longer),
              "the end marker would fall at tick 65536 (172.0 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --tail 240 would fit, or --cut drops the notes from 171.334 s on, past tick 65294");

    // A time far past the clock's range neither wraps nor overflows, and
    // its message tells the real length.
    File far;
    far.division = 1;
    // 0x0FFFFFFF is the largest delta four 7-bit groups can hold, and 0xFFFFFF the slowest tempo
    // three bytes can. Each step is about 4.5 billion seconds, so the last note lies near 9 x
    // 10^15 microseconds, which 32-bit arithmetic could not carry.
    far.add().tempo(0, 0xFFFFFF).note_on(0x0FFFFFFF, 0, 60).note_on(0x0FFFFFFF, 0, 60).end();
    EXPECT_EQ(conversion_error(far),
              "the piece lasts 9007198684.9 s, past the 172.0 s the song clock reaches (tick 65535): its first note "
              "past tick 65295, which leaves the tail of 240 ticks, is at 4503599342.158 s; --cut drops the notes "
              "from there on");
}

// One file tick a song tick: 60 ticks a quarter of 60 song ticks.
File song_clock_file() {
    File file;
    file.division = 60;
    // This track holds only the tempo, which applies to the tracks a test adds after it. Their
    // delta times can then be read directly as song ticks.
    file.add().tempo(0, 60 * driver::TICK_MICROSECONDS).end();
    return file;
}

TEST(MidiCut, ALongPieceIsRefusedOrCutToTheTicksThatLeaveItsTail) {
    // 65295 is the last tick a note may take before the default tail of 240.
    File file = song_clock_file();
    // The notes stand at ticks 100, 65295, 65296, 65300 and 70000, so the second is the last that
    // fits and the third the first that does not. The whole piece would end at 70240 x 2.624 ms =
    // 184.3 s.
    file.add().note_on(100, 0, 60).note_on(65195, 0, 62).note_on(1, 0, 64).note_on(4, 0, 65).note_on(4700, 0, 67)
        .end();
    EXPECT_EQ(conversion_error(file),
              "the piece lasts 184.3 s, past the 172.0 s the song clock reaches (tick 65535): its first note past "
              "tick 65295, which leaves the tail of 240 ticks, is at 171.337 s; --cut drops the notes from there on");

    midi::Options cut;
    cut.cut = true;
    midi::Song song = convert(file, cut);
    // The marker follows the last note kept, 65295 + 240, and so lands on the last tick of the
    // clock.
    EXPECT_EQ(song.times, (std::vector<std::uint16_t>{100, 65295, 65535}));
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 50, 0}));
    EXPECT_EQ(song.cut, 3u);
    EXPECT_EQ(midi::summary(song),
              "2 notes, 172.0 s; dropped 0 (channel 10, percussion); moved by octaves 0; cut 3 notes past tick 65295 "
              "(171.3 s)");

    // A longer tail cuts earlier; nothing left to play is an error.
    cut.tail = 65535 - 100;
    EXPECT_EQ(convert(file, cut).times, (std::vector<std::uint16_t>{100, 65535}));
    cut.tail = 65535 - 50;
    EXPECT_EQ(conversion_error(file, cut),
              "--cut leaves no notes: every note falls past tick 50 (0.1 s), the last a note can take before a tail "
              "of 65485 ticks");

    // Only the end marker past the clock: the tail that fits is named, if
    // there is one.
    File marker = song_clock_file();
    // The note itself is within the clock, so the message speaks of the marker instead of the
    // length of the piece. The longest tail that fits is 65535 - 65300 = 235.
    marker.add().note_on(65300, 0, 60).end();
    EXPECT_EQ(conversion_error(marker),
              "the end marker would fall at tick 65540 (172.0 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --tail 235 would fit, or --cut drops the notes from 171.347 s on, past tick 65295");
    File last = song_clock_file();
    // A note on the last tick leaves a tail of 0, which is not a valid option, so the message
    // offers --cut alone.
    last.add().note_on(65535, 0, 60).end();
    EXPECT_EQ(conversion_error(last),
              "the end marker would fall at tick 65775 (172.6 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --cut drops the notes from 171.964 s on, past tick 65295");
}

// Every event of a tick starts before the next sample, so a tick's
// seventeenth note takes the oscillator of its first before that is heard.
TEST(MidiCrowdedTicks, SixteenNotesOfATickAreKeptByTheirRule) {
    struct Case {
        const char* name;
        std::vector<int> chord;  // one tick's notes, in file order
        std::vector<int> kept;   // after the shift of -12
    };
    // Both ends are included: range(40, 59) gives twenty notes.
    const auto range = [](int low, int high) {
        std::vector<int> notes;
        for (int n = low; n <= high; ++n) notes.push_back(n);
        return notes;
    };
    const auto joined = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto shifted = [](std::vector<int> notes) {
        for (int& n : notes) n -= 12;
        return notes;
    };
    // In the second case 60 occurs four times, 64 six times and 69 three times. Ten pitches and
    // three second copies make 13, and three third copies fill the sixteen, so one 60 and three
    // 64s go. The last case has sixteen notes and shows that repeats are not thinned while there
    // is room.
    const Case cases[] = {
        // Twenty pitches: ranks round(i x 19 / 15) stay, so ranks 2, 7, 12
        // and 17 (notes 42, 47, 52, 57) go.
        {"twenty distinct pitches", range(40, 59),
         shifted({40, 41, 43, 44, 45, 46, 48, 49, 50, 51, 53, 54, 55, 56, 58, 59})},
        // Ten pitches and ten repeats: every pitch once, then second copies
        // of 69, 60 and 64 (outside in), then third copies of the same.
        {"unisons go first", joined(range(60, 69), {64, 60, 64, 69, 64, 60, 64, 60, 69, 64}),
         shifted({60, 60, 60, 61, 62, 63, 64, 64, 64, 65, 66, 67, 68, 69, 69, 69})},
        {"one pitch seventeen times", std::vector<int>(17, 50), std::vector<int>(16, 38)},
        {"sixteen with unisons stay", joined(range(60, 73), {73, 60}),
         shifted({60, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 73})},
    };
    for (const Case& c : cases) {
        File file = song_clock_file();
        midi_writer::Track& t = file.add();
        t.note_on(10, 0, 30);  // a note of a tick of its own before, and after
        // Only the chord's first note has a delta, which puts it at tick 10 + 5 = 15; the rest
        // follow at 0 and share that tick.
        for (std::size_t k = 0; k < c.chord.size(); ++k) t.note_on(k == 0 ? 5 : 0, 1, c.chord[k]);
        t.note_on(1, 0, 90).end();
        const midi::Song song = convert(file);
        std::vector<int> at_15;
        // The bound is the note count, not the table size, which would take in the end marker.
        for (std::size_t k = 0; k < song.notes; ++k) {
            if (song.times[k] == 15) at_15.push_back(song.pitches[k]);
        }
        EXPECT_EQ(at_15, c.kept) << c.name;
        // The two added are the lone notes at ticks 10 and 16, which a crowded neighbouring tick
        // must not affect.
        EXPECT_EQ(song.notes, c.kept.size() + 2) << c.name;
        EXPECT_EQ(song.crowded_dropped, c.chord.size() - c.kept.size()) << c.name;
        EXPECT_EQ(song.crowded_ticks, c.chord.size() > 16 ? 1u : 0u) << c.name;
    }
}

TEST(MidiSummary, SaysWhatWasDroppedCutAndIgnored) {
    File file = song_clock_file();
    file.add()
        .event(0, {0xE0, 0, 64})      // pitch bend
        .running(0, 0, 65)            // another
        .event(0, {0xC0, 5})          // program change
        .event(0, {0xB0, 7, 100})     // control change
        .event(0, {0xB1, 121, 0})     // a channel mode message is one too
        .event(0, {0xA0, 60, 30})     // key pressure
        .event(0, {0xD0, 30})         // channel pressure
        .note_on(0, 9, 36)
        .end();
    midi_writer::Track& chords = file.add();
    for (int tick = 0; tick < 2; ++tick) {
        // The chords fall at ticks 10 and 20 with eighteen different pitches each, so each loses
        // two notes.
        for (int n = 0; n < 18; ++n) chords.note_on(n == 0 ? 10 : 0, 0, 50 + n);
    }
    // The delta counts from tick 20, so this note is at 65455, past the limit of 65295. With --cut
    // it goes and the piece ends at 20 + 240 = 260 ticks, the 0.7 s of the summary.
    chords.note_on(65535 - 100, 0, 60).end();
    const Bytes bytes = file.bytes();
    const midi::File read = midi::read(bytes.data(), bytes.size());
    // The reader does this counting, before any option is known. The running-status bend counts
    // like one with its own status byte, and key and channel pressure share one count.
    EXPECT_EQ(read.ignored.pitch_bends, 2u);
    EXPECT_EQ(read.ignored.program_changes, 1u);
    EXPECT_EQ(read.ignored.controllers, 2u);
    EXPECT_EQ(read.ignored.aftertouch, 2u);
    midi::Options cut;
    cut.cut = true;
    EXPECT_EQ(midi::summary(midi::convert(read, cut)),
              "32 notes, 0.7 s; dropped 1 (channel 10, percussion); moved by octaves 0; dropped 4 notes at 2 ticks "
              "of more than 16; cut 1 note past tick 65295 (171.3 s); ignored 2 pitch bends, 1 program change, 2 "
              "control changes, 2 aftertouch messages");
}

// Malformed files: each is refused with its problem and the byte it lies at.
TEST(MidiBadInput, EachProblemIsNamedWithItsOffset) {
    // The division is passed as the raw 16 bits, so a case can give an SMPTE value: 0xE928 has the
    // high byte 233, and 256 - 233 = 23 frames a second. The result is 14 bytes long.
    const auto header = [](int format, int tracks, int division) {
        Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
        midi_writer::put_u16(b, static_cast<unsigned>(format));
        midi_writer::put_u16(b, static_cast<unsigned>(tracks));
        midi_writer::put_u16(b, static_cast<unsigned>(division));
        return b;
    };
    // The chunk length always matches the body, so a fault lies in the body unless a case alters
    // the result. The body starts at byte 14 + 8 = 22: a bad byte at index 3 is reported at 25.
    const auto with_track = [&](const Bytes& body, int format = 1) {
        Bytes b = header(format, 1, 96);
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        midi_writer::put_u32(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const Bytes two_notes = {0x00, 0x90, 60, 100, 0x10, 0x90, 62, 100};
    const char* const not_midi = "not a Standard MIDI File: it does not start with an MThd header";
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        std::size_t offset;
    };
    // An offset points at the field at fault: the length field for a chunk running past the end,
    // the status byte for a truncated or invalid event, the first byte for a bad variable-length
    // number. In an RMID wrapper it counts from the start of the outer file, whose content begins
    // at byte 20, so the truncated event at 23 becomes 43.
    const Case cases[] = {
        {"empty file", {}, not_midi, 0},
        {"not MIDI", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, not_midi, 0},
        {"RIFF cut short", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1},
         "not a Standard MIDI File: a RIFF header cut short, 10 bytes where it needs 12", 0},
        {"RIFF of another form", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "not a Standard MIDI File: a RIFF file of form \"WAVE\"; MIDI in RIFF is of form \"RMID\"", 8},
        {"RMID without its data chunk", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'},
         "RMID file with no \"data\" chunk, where its MIDI file would be", 12},
        {"RMID data past the end", [&] { Bytes b = midi_writer::rmid(with_track(two_notes)); b.pop_back(); return b; }(),
         "RIFF chunk length 30 runs past the end of the file", 16},
        {"RMID data not MIDI", midi_writer::rmid({'M', 'T', 'r', 'k', 0, 0, 0, 0}), not_midi, 20},
        {"RMID holding a bad file", midi_writer::rmid(with_track({0x00, 0x90, 60})),
         "truncated event: the track ends inside it", 43},
        {"short header chunk", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1},
         "header chunk of length 4 (6 expected)", 4},
        {"header past the end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0},
         "chunk length 6 runs past the end of the file", 4},
        {"format 2", header(2, 1, 96), "format 2 (independent sequences) is not supported: only formats 0 and 1", 8},
        {"format 7", header(7, 1, 96), "unknown format 7", 8},
        {"division 0", header(1, 1, 0), "division of 0 ticks a quarter note", 12},
        {"23 frames a second", header(1, 1, 0xE928), "bad SMPTE division 0xE928", 12},
        {"missing tracks", header(1, 2, 96), "the header announces 2 tracks but the file holds 0", 14},
        {"track past the end", [&] { Bytes b = with_track(two_notes); b.pop_back(); return b; }(),
         "chunk length 8 runs past the end of the file", 18},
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
        {"status byte as data", with_track({0x00, 0x90, 60, 0x80}), "data byte 0x80 has its top bit set", 25},
        {"real-time byte", with_track({0x00, 0xF8}), "unexpected status byte 0xF8", 23},
        {"tempo of two bytes", with_track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}),
         "tempo event of length 2 (3 expected)", 23},
        {"tempo 0", with_track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0}), "tempo of 0 microseconds a quarter note", 23},
    };
    for (const Case& c : cases) {
        try {
            // The empty case passes a size of 0, for which data() may be null, so the reader has
            // to look at the size before the bytes.
            midi::read(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const midi::Error& e) {
            // what() is made a string so that the texts are compared; two char pointers would be
            // compared by address.
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
            // Offset 0 is a real position in the first cases, so the flag is needed to tell it
            // from an error without one.
            EXPECT_TRUE(e.has_offset) << c.name;
            EXPECT_EQ(e.offset, c.offset) << c.name;
        }
    }
}

// Deviations real files carry: each is read through, with one warning.
TEST(MidiQuirks, EachIsAcceptedWithOneWarningAndItsOffset) {
    // These are the numbers as read, before any shift: 60 stays 60 here, where a converted song
    // would hold 48.
    const auto notes_of = [](const midi::File& file) {
        std::vector<int> notes;
        for (const midi::NoteOn& n : file.notes) notes.push_back(n.note);
        return notes;
    };
    File two;
    two.add().note_on(0, 0, 60).end();
    two.add().note_on(0, 0, 64).end();
    // A track takes 8 bytes of header, 4 for the note and 4 for its end, so whatever is appended
    // begins at byte 46.
    const Bytes plain = two.bytes();  // 14 + 2 x 16 bytes
    const auto padded = [&](const Bytes& more) {
        Bytes b = plain;
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    // The copy changes only the announced number; the bytes still hold two tracks.
    File announced_three = two;
    announced_three.announced_tracks = 3;
    File announced_one = two;
    announced_one.announced_tracks = 1;
    File running;
    // Meta and system-exclusive events cancel running status by the standard, so both running
    // notes break the rule. One warning covers the two and gives the place of the first.
    running.add()
        .note_on(0, 0, 60)
        .meta_text(0, "x")
        .running(0, 62, 100)  // at byte 32
        .event(0, {0xF0, 0x01, 0xF7})
        .running(0, 64, 100)
        .end();
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<int> notes;
        const char* warning;
        std::size_t offset;
        bool several = false;  // the offset is the first of those the warning counts
    };
    // Twenty zeros could be read as chunks of no name and no length, yet they count as padding.
    // Bytes(20, 0) needs its parentheses: braces would make two bytes. The foreign chunk claims
    // 256 bytes and has one; that is only a warning, whereas a track chunk running past the end is
    // refused.
    const Case cases[] = {
        {"four bytes of padding", padded({0, 0, 0, 0}), {60, 64}, "4 bytes after the last chunk do not make a chunk: ignored",
         46},
        {"a chunk header cut short", padded({'M', 'T', 'r'}), {60, 64},
         "3 bytes after the last chunk do not make a chunk: ignored", 46},
        {"zeros long enough for a chunk header", padded(Bytes(20, 0)), {60, 64},
         "20 bytes after the last chunk do not make a chunk: ignored", 46},
        {"a foreign chunk running past the end", padded({'X', 'Y', 'Z', 'W', 0, 0, 1, 0, 7}), {60, 64},
         "9 bytes after the last chunk do not make a chunk: ignored", 46},
        {"fewer tracks than announced", announced_three.bytes(), {60, 64},
         "the header announces 3 tracks but the file holds 2: playing those", 46},
        {"more tracks than announced", announced_one.bytes(), {60, 64},
         "the header announces 1 track but the file holds 2: playing them all", 46},
        {"running status after meta and sysex events", running.bytes(), {60, 62, 64},
         "running status continued after a meta or system-exclusive event 2 times: the channel status before it kept",
         32, true},
    };
    for (const Case& c : cases) {
        const midi::File file = midi::read(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(notes_of(file), c.notes) << c.name;
        // An assertion that stops the test, because the lines below index the first warning.
        ASSERT_EQ(file.warnings.size(), 1u) << c.name;
        EXPECT_EQ(file.warnings[0].message, c.warning) << c.name;
        EXPECT_TRUE(file.warnings[0].has_offset) << c.name;
        EXPECT_EQ(file.warnings[0].offset, c.offset) << c.name;
        EXPECT_EQ(midi::describe(file.warnings[0]),
                  std::string(c.warning) + (c.several ? " (the first at byte " : " (at byte ") +
                      std::to_string(c.offset) + ")")
            << c.name;
    }
}

TEST(MidiQuirks, AnRmidWrapperIsUnwrapped) {
    const File file = midi_writer::song_file(tables::times, tables::pitches, tables::event_count, 1, 2);
    const Bytes bare = file.bytes();
    // A LIST chunk of odd length, padded, before the data chunk: the file
    // starts 8 + 4 + (8 + 3 + 1) + 8 = 32 bytes in.
    const Bytes wrapped = midi_writer::rmid(bare, {'a', 'b', 'c'});
    const midi::File from_bare = midi::read(bare.data(), bare.size());
    const midi::File from_rmid = midi::read(wrapped.data(), wrapped.size());
    EXPECT_TRUE(from_rmid.warnings.empty());
    // The sizes must agree before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(from_rmid.notes.size(), from_bare.notes.size());
    for (std::size_t k = 0; k < from_bare.notes.size(); ++k) {
        ASSERT_EQ(from_rmid.notes[k].note, from_bare.notes[k].note);
        ASSERT_EQ(from_rmid.notes[k].tick, from_bare.notes[k].tick);
        // Offsets count from the start of the wrapped file, so a message points at the byte in the
        // file as the user has it.
        ASSERT_EQ(from_rmid.notes[k].offset, from_bare.notes[k].offset + 32);
    }
    EXPECT_EQ(midi::convert(from_rmid, {}).times, std::vector<std::uint16_t>(tables::times, tables::times + tables::event_count));
}

TEST(MidiBadInput, WhatFollowsTheEndOfATrackAndUnknownChunksAreSkipped) {
    Bytes b = File{}.bytes();  // header, no tracks yet
    // The count must match the one track appended below, or a warning about the mismatch would
    // join the single one expected.
    b[11] = 1;                 // one track announced
    b.insert(b.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0xFF, 0xFF});
    // 0xF8 is refused inside a track, so the two after the end-of-track event show that reading
    // stops there. The foreign chunk takes bytes 14 to 23 and the track header 24 to 31: the
    // note's status byte is 33, and the first byte left over 40.
    const Bytes body = {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0xF8, 0xF8};
    b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(body.size())});
    b.insert(b.end(), body.begin(), body.end());
    const midi::File file = midi::read(b.data(), b.size());
    ASSERT_EQ(file.notes.size(), 1u);
    EXPECT_EQ(file.notes[0].note, 60);
    EXPECT_EQ(file.notes[0].offset, 33u);
    ASSERT_EQ(file.warnings.size(), 1u);
    EXPECT_EQ(midi::describe(file.warnings[0]), "bytes after the end-of-track event in 1 track: ignored (at byte 40)");
}

}  // namespace
