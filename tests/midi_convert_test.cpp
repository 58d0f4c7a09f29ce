// Converting a read MIDI file onto the song clock: the built-in song through
// a file and back, the tempo map, the options, the limits of the tables and
// --cut, the sixteen notes a tick can sound and the summary of what was
// dropped or ignored.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/song.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/player.h"

namespace {

using midi::Bytes;
using midi::FileBuilder;

// The conversion of `file`, from its lists as read; the conversion of its
// notes as they are scanned, the path the programs take, must be the same,
// or refuse it alike.
midi::Conversion convert(const FileBuilder& file, const midi::Options& options = {}) {
    const Bytes bytes = file.bytes();
    std::string streamed_error;
    midi::Conversion streamed;
    try {
        streamed = midi::convert(midi::scan(bytes.data(), bytes.size()), options);
    } catch (const midi::Error& e) {
        streamed_error = e.what();
    }
    midi::Conversion song;
    try {
        song = midi::convert(midi::read(bytes.data(), bytes.size()), options);
    } catch (const midi::Error& e) {
        EXPECT_EQ(streamed_error, e.what());
        throw;
    }
    EXPECT_EQ(streamed_error, "");
    EXPECT_EQ(streamed.times, song.times);
    EXPECT_EQ(streamed.pitches, song.pitches);
    EXPECT_EQ(streamed.sources, song.sources);
    EXPECT_EQ(midi::summary(streamed), midi::summary(song));
    EXPECT_EQ(streamed.warnings.size(), song.warnings.size());
    return song;
}

// Song ticks of the notes, end marker left out.
std::vector<int> ticks_of(const midi::Conversion& song) {
    return std::vector<int>(song.times.begin(), song.times.end() - 1);
}

TEST(MidiRoundTrip, TheBuiltInSongComesBackAsTheSameTables) {
    struct Case {
        int format;
        int note_tracks;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{1, 3}}) {
        const FileBuilder file = midi::song_file(tables::times, tables::pitches, tables::event_count, c.format,
                                                 c.note_tracks);
        const midi::Conversion song = convert(file);
        const std::vector<std::uint32_t> want_times(tables::times, tables::times + tables::event_count);
        const std::vector<std::uint16_t> want_pitches(tables::pitches, tables::pitches + tables::event_count);
        EXPECT_EQ(song.times, want_times) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        EXPECT_EQ(song.pitches, want_pitches) << "format " << c.format << ", " << c.note_tracks << " note tracks";
        EXPECT_EQ(song.note_count, tables::event_count - 1u);
        EXPECT_DOUBLE_EQ(song.seconds, tables::times[tables::event_count - 1] * 82.0 / 31250.0);
    }
}

// An event at t seconds goes to song tick round(t * 31250 / 82).
int song_tick(double seconds) { return static_cast<int>(std::lround(seconds * 31250.0 / 82.0)); }

TEST(MidiTempo, TheTempoMapOfAllTracksTimesEveryTrack) {
    // Format 1: the tempo changes stand in track 0, the notes in tracks 1
    // and 2. 96 ticks a quarter; 120 quarters a minute until the first change.
    FileBuilder file;
    file.division = 96;
    file.add().tempo(96, 250000).tempo(192, 1000000).end();
    file.add().note_on(0, 0, 60).note_on(96, 0, 62).note_on(96, 0, 64).note_on(96, 0, 65).end();
    file.add().note_on(240, 1, 67).note_on(96, 1, 69).end();
    const midi::Conversion song = convert(file);
    // Quarter 1 lasts 0.5 s, quarters 2 and 3 0.25 s each, then 1 s each.
    EXPECT_EQ(ticks_of(song),
              (std::vector<int>{0, song_tick(0.5), song_tick(0.75), song_tick(0.875), song_tick(1.0), song_tick(1.5)}));
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 50, 52, 55, 53, 57, 0}));
}

TEST(MidiTempo, TheLastChangeAtOneTickHoldsAndHalvesRoundUp) {
    // One tick a quarter, 1312 microseconds a quarter: half a song tick.
    FileBuilder file;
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
    for (const Case c :
         {Case{25, 40, 1.0 / 1000}, Case{24, 4, 1.0 / 96}, Case{29, 100, 1001.0 / 3000000}, Case{30, 1, 1.0 / 30}}) {
        FileBuilder file;
        file.division = static_cast<std::uint16_t>(((256 - c.fps) << 8) | c.ticks_per_frame);
        file.add().tempo(0, 250000).note_on(1000, 0, 60).note_on(3000, 0, 60).end();
        EXPECT_EQ(ticks_of(convert(file)),
                  (std::vector<int>{song_tick(1000 * c.seconds_per_tick), song_tick(4000 * c.seconds_per_tick)}))
            << c.fps << " frames a second";
    }
}

TEST(MidiNotes, OnlyNoteOnsAboveVelocityZeroAreEventsInNoteOrderPerTick) {
    FileBuilder file;
    file.add()
        .note_on(0, 0, 72)
        .note_on(0, 3, 60)
        .running(0, 72, 90)  // running status: a second C5, kept
        .running(0, 64, 0)   // velocity 0: a note-off
        .note_off(0, 0, 72)
        .event(0, {0xB0, 7, 100})  // controller
        .event(0, {0xC0, 5})       // program change
        .meta_text(0, "melody")
        .event(0, {0xF0, 0x02, 0x7E, 0xF7})  // system exclusive
        .note_on(96, 0, 67)
        .end();
    const midi::Conversion song = convert(file);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 60, 60, 55, 0}));
    EXPECT_EQ(ticks_of(song), (std::vector<int>{0, 0, 0, song_tick(0.5)}));
    EXPECT_EQ(song.times.back(), song_tick(0.5) + 240);
}

TEST(MidiOptions, ShiftPercussionFoldingAndTail) {
    FileBuilder file;
    file.add().note_on(0, 9, 36).note_on(0, 0, 5).note_on(96, 0, 127).note_on(96, 9, 38).end();
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());

    // By default the percussion goes, and note 5 falls below 0.
    try {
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
    midi::Conversion song = midi::convert(read, folded);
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
    EXPECT_TRUE(song.warnings.empty()) << "folding asked for";

    // Played at run time, on the 32-bit clock, notes are folded unasked,
    // and a warning names the first and the shift that fits them all.
    midi::Options played;
    played.long_clock = true;
    song = midi::convert(read, played);
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{5, 115, 0}));
    EXPECT_EQ(song.folded, 1u);
    ASSERT_EQ(song.warnings.size(), 1u);
    EXPECT_EQ(midi::describe(song.warnings[0]),
              "1 note outside 0 to 131 after the shift of -12 moved by octaves into it: --shift 0 brings every note "
              "of the piece (5 to 127) into range (at byte 27)");
}

// The message of the error a conversion throws, or "" if none.
std::string conversion_error(const FileBuilder& file, const midi::Options& options = {}) {
    try {
        convert(file, options);
    } catch (const midi::Error& e) {
        return e.what();
    }
    return "";
}

TEST(MidiLimits, TheSongTablesBoundNotesAndTicks) {
    FileBuilder none;
    none.add().meta_text(0, "silence").end();
    EXPECT_EQ(conversion_error(none), "no notes");
    FileBuilder drums;
    drums.add().note_on(0, 9, 36).end();
    EXPECT_EQ(conversion_error(drums), "no notes but on the percussion channel, 10 (--percussion plays them)");

    // 65534 notes fit with the end marker; one more does not. Sixteen a
    // tick, as many as can sound.
    for (const int notes : {65534, 65535}) {
        FileBuilder many;
        midi::TrackBuilder& t = many.add();
        for (int i = 0; i < notes; ++i) t.note_on(i % 16 == 0 ? 1 : 0, 0, 60 + i % 16);
        t.end();
        EXPECT_EQ(conversion_error(many), notes == 65534 ? "" : "65535 notes: the song tables hold at most 65534");
    }

    // One file tick per song tick: the end marker may fall on 65535, not later.
    FileBuilder late;
    late.division = 60;
    late.add().tempo(0, 157440).note_on(65535 - 240, 0, 60).end();
    EXPECT_EQ(conversion_error(late), "");
    midi::Options longer;
    longer.tail = 0;
    EXPECT_EQ(conversion_error(late, longer), "a tail of 0 ticks: it must be 1 to 65535");
    longer.tail = 241;
    EXPECT_EQ(conversion_error(late, longer),
              "the end marker would fall at tick 65536 (172.0 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --tail 240 would fit, or --cut drops the notes from 171.334 s on, past tick 65294");

    // A time far past the clock's range neither wraps nor overflows, and
    // its message tells the real length.
    FileBuilder far;
    far.division = 1;
    far.add().tempo(0, 0xFFFFFF).note_on(0x0FFFFFFF, 0, 60).note_on(0x0FFFFFFF, 0, 60).end();
    EXPECT_EQ(conversion_error(far),
              "the piece lasts 9007198684.9 s, past the 172.0 s the song clock reaches (tick 65535): its first note "
              "past tick 65295, which leaves the tail of 240 ticks, is at 4503599342.158 s; --cut drops the notes "
              "from there on");
}

// One file tick a song tick: 60 ticks a quarter of 60 song ticks.
FileBuilder song_clock_file() {
    FileBuilder file;
    file.division = 60;
    file.add().tempo(0, 60 * driver::TICK_MICROSECONDS).end();
    return file;
}

TEST(MidiCut, ALongPieceIsRefusedOrCutToTheTicksThatLeaveItsTail) {
    // 65295 is the last tick a note may take before the default tail of 240.
    FileBuilder file = song_clock_file();
    file.add().note_on(100, 0, 60).note_on(65195, 0, 62).note_on(1, 0, 64).note_on(4, 0, 65).note_on(4700, 0, 67).end();
    EXPECT_EQ(conversion_error(file),
              "the piece lasts 184.3 s, past the 172.0 s the song clock reaches (tick 65535): its first note past "
              "tick 65295, which leaves the tail of 240 ticks, is at 171.337 s; --cut drops the notes from there on");

    midi::Options cut;
    cut.cut = true;
    midi::Conversion song = convert(file, cut);
    EXPECT_EQ(song.times, (std::vector<std::uint32_t>{100, 65295, 65535}));
    EXPECT_EQ(song.pitches, (std::vector<std::uint16_t>{48, 50, 0}));
    EXPECT_EQ(song.cut_notes, 3u);
    EXPECT_EQ(midi::summary(song),
              "2 notes, 172.0 s; dropped 0 (channel 10, percussion); moved by octaves 0; cut 3 notes past tick 65295 "
              "(171.3 s)");

    // A longer tail cuts earlier; nothing left to play is an error.
    cut.tail = 65535 - 100;
    EXPECT_EQ(convert(file, cut).times, (std::vector<std::uint32_t>{100, 65535}));
    cut.tail = 65535 - 50;
    EXPECT_EQ(conversion_error(file, cut),
              "--cut leaves no notes: every note falls past tick 50 (0.1 s), the last a note can take before a tail "
              "of 65485 ticks");

    // Only the end marker past the clock: the tail that fits is named, if
    // there is one.
    FileBuilder marker = song_clock_file();
    marker.add().note_on(65300, 0, 60).end();
    EXPECT_EQ(conversion_error(marker),
              "the end marker would fall at tick 65540 (172.0 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --tail 235 would fit, or --cut drops the notes from 171.347 s on, past tick 65295");
    FileBuilder last = song_clock_file();
    last.add().note_on(65535, 0, 60).end();
    EXPECT_EQ(conversion_error(last),
              "the end marker would fall at tick 65775 (172.6 s), past tick 65535 (about 172 s), the last the song "
              "clock reaches: --cut drops the notes from 171.964 s on, past tick 65295");
}

// The 32-bit song clock takes what the 16-bit one refuses, as far as its
// own reach; --cut keeps cutting at the 16-bit one's.
TEST(MidiLongClock, PlaysPastTheSongTablesUpToItsOwnReach) {
    midi::Options long_clock;
    long_clock.long_clock = true;
    FileBuilder file = song_clock_file();
    file.add().note_on(100, 0, 60).note_on(80000, 0, 62).end();
    EXPECT_EQ(convert(file, long_clock).times, (std::vector<std::uint32_t>{100, 80100, 80340}));
    long_clock.cut = true;
    EXPECT_EQ(convert(file, long_clock).times, (std::vector<std::uint32_t>{100, 340}));
    long_clock.cut = false;
    // A note every 0x0FFFFFFF file ticks, one a song tick: the second falls
    // at 268 million ticks, past 52,377,649.
    FileBuilder far = song_clock_file();
    far.add().note_on(0, 0, 60).note_on(0x0FFFFFFF, 0, 62).end();
    EXPECT_EQ(conversion_error(far, long_clock),
              "the piece lasts 195.7 h, past the 38.2 h a piece played at run time may last (tick 52377649): its "
              "first note past tick 52377409, which leaves the tail of 240 ticks, is at 195.7 h; --cut plays what "
              "comes before 171.3 s, the song tables' reach");

    // A piece with no notes is held to the same reach: its events, and the
    // tail, up to tick 52377649; --cut plays its first 172 s.
    long_clock.silence_without_notes = true;
    for (const std::uint32_t last : {52377649u - 240u, 52377649u - 239u}) {
        FileBuilder silent = song_clock_file();
        silent.add().meta_text(last, "the end").end();
        EXPECT_EQ(conversion_error(silent, long_clock),
                  last == 52377649u - 240u ? ""
                                           : "no notes, and events that last 38.2 h with the tail, past the 38.2 h "
                                             "a piece played at run time may last (tick 52377649): --cut plays its "
                                             "first 172.0 s as silence");
        if (last == 52377649u - 240u) {
            EXPECT_EQ(convert(silent, long_clock).times.back(), 52377649u);
        }
    }
    FileBuilder silent = song_clock_file();
    silent.add().meta_text(0x0FFFFFFF, "the end").end();
    long_clock.cut = true;
    EXPECT_EQ(convert(silent, long_clock).times, (std::vector<std::uint32_t>{65535}));
}

// Every event of a tick starts before the next sample, so a tick's
// seventeenth note takes the oscillator of its first before that is heard.
TEST(MidiCrowdedTicks, SixteenNotesOfATickAreKeptByTheirRule) {
    struct Case {
        const char* name;
        std::vector<int> chord;  // one tick's notes, in file order
        std::vector<int> kept;   // after the shift of -12
    };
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
        FileBuilder file = song_clock_file();
        midi::TrackBuilder& t = file.add();
        t.note_on(10, 0, 30);  // a note of a tick of its own before, and after
        for (std::size_t k = 0; k < c.chord.size(); ++k) t.note_on(k == 0 ? 5 : 0, 1, c.chord[k]);
        t.note_on(1, 0, 90).end();
        const midi::Conversion song = convert(file);
        std::vector<int> at_15;
        for (std::size_t k = 0; k < song.note_count; ++k) {
            if (song.times[k] == 15) at_15.push_back(song.pitches[k]);
        }
        EXPECT_EQ(at_15, c.kept) << c.name;
        EXPECT_EQ(song.note_count, c.kept.size() + 2) << c.name;
        EXPECT_EQ(song.crowded_dropped, c.chord.size() - c.kept.size()) << c.name;
        EXPECT_EQ(song.crowded_ticks, c.chord.size() > 16 ? 1u : 0u) << c.name;
    }

    // Fewer voices, as --expressive --voices N asks: two of the chord's
    // three pitches, the lowest and the highest; one, the lowest.
    for (const int voices : {2, 1}) {
        FileBuilder chord = song_clock_file();
        chord.add().note_on(5, 0, 64).note_on(0, 0, 60).note_on(0, 0, 67).end();
        midi::Options options;
        options.voices = voices;
        const std::vector<std::uint16_t> kept = voices == 2 ? std::vector<std::uint16_t>{48, 55, 0}
                                                            : std::vector<std::uint16_t>{48, 0};
        EXPECT_EQ(convert(chord, options).pitches, kept) << voices << " voices";
    }
}

TEST(MidiSummary, SaysWhatWasDroppedCutAndIgnored) {
    FileBuilder file = song_clock_file();
    file.add()
        .event(0, {0xE0, 0, 64})   // pitch bend
        .running(0, 0, 65)         // another
        .event(0, {0xC0, 5})       // program change
        .event(0, {0xB0, 7, 100})  // control change
        .event(0, {0xB1, 121, 0})  // a channel mode message is one too
        .event(0, {0xA0, 60, 30})  // key pressure
        .event(0, {0xD0, 30})      // channel pressure
        .note_on(0, 9, 36)
        .end();
    midi::TrackBuilder& chords = file.add();
    for (int tick = 0; tick < 2; ++tick) {
        for (int n = 0; n < 18; ++n) chords.note_on(n == 0 ? 10 : 0, 0, 50 + n);
    }
    chords.note_on(65535 - 100, 0, 60).end();
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());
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

// Played as written, the bends, the pedal, volume and expression of the
// channels played are followed, not ignored, and with the instruments the
// program changes; the percussion channel's, dropped with its notes, and
// other controllers still are.
TEST(MidiSummary, UnderExpressionTheBendsPedalAndMixAreNotIgnored) {
    FileBuilder file = song_clock_file();
    file.add()
        .event(0, {0xE0, 0, 64})    // pitch bend
        .event(0, {0xB0, 64, 127})  // the sustain pedal
        .event(0, {0xB0, 7, 100})   // volume
        .event(0, {0xB0, 11, 90})   // expression
        .event(0, {0xB0, 1, 30})    // modulation: never followed
        .event(0, {0xC0, 40})       // program change
        .event(0, {0xE9, 0, 64})    // a bend on the percussion channel
        .note_on(0, 0, 60)
        .end();
    const Bytes bytes = file.bytes();
    const midi::ParsedFile read = midi::read(bytes.data(), bytes.size());
    const std::string common = "1 note, 0.6 s; dropped 0 (channel 10, percussion); moved by octaves 0; ignored ";
    EXPECT_EQ(midi::summary(midi::convert(read, midi::Options{})),
              common + "2 pitch bends, 1 program change, 4 control changes");
    midi::Options expression;
    expression.expression = player::EXPRESSIVE_NOTES;
    EXPECT_EQ(midi::summary(midi::convert(read, expression)),
              common + "1 pitch bend, 1 program change, 1 control change");
    expression.programs = true;
    EXPECT_EQ(midi::summary(midi::convert(read, expression)), common + "1 pitch bend, 1 control change");
    // Only the player of the file as written needs each note's note-on.
    EXPECT_TRUE(midi::convert(read, midi::Options{}).sources.empty());
    EXPECT_EQ(midi::convert(read, expression).sources, std::vector<std::uint32_t>{0});
}

// Played as written, the end marker waits for the release (1563 samples,
// 20 ticks) of the last note-off or pedal, of any channel, that comes at
// most the longest a note sounds (2 s, 763 ticks) after the last note kept,
// and stops at the clock's last tick; a note cut is not kept.
TEST(MidiEnd, UnderExpressionTheEndMarkerWaitsForTheLastReleaseWithinReach) {
    enum Kind { NOTE, OFF, DRUM_OFF, PEDAL };
    struct Event {
        std::uint32_t tick;
        Kind kind;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        int tail;
        bool cut;
        std::uint32_t end;
    };
    const std::vector<Case> cases = {
        {"a note-off after the tail", {{0, NOTE}, {700, OFF}}, 240, false, 720},
        {"past the longest a note sounds", {{0, NOTE}, {800, OFF}}, 240, false, 240},
        {"within reach of a later note", {{0, NOTE}, {800, OFF}, {810, NOTE}}, 1, false, 820},
        {"the last within reach, not the last", {{0, NOTE}, {100, NOTE}, {600, OFF}, {900, OFF}}, 1, false, 620},
        {"the pedal", {{0, NOTE}, {600, PEDAL}}, 1, false, 620},
        {"a dropped channel's note-off", {{0, NOTE}, {500, DRUM_OFF}}, 1, false, 520},
        {"after a note cut", {{0, NOTE}, {800, OFF}, {65400, NOTE}}, 240, true, 240},
        {"at the clock's last tick", {{0, NOTE}, {65290, NOTE}, {65530, OFF}}, 240, false, 65535},
    };
    for (const Case& c : cases) {
        FileBuilder file = song_clock_file();
        midi::TrackBuilder& track = file.add();
        std::uint32_t at = 0;
        for (const Event& e : c.events) {
            const std::uint32_t delta = e.tick - at;
            at = e.tick;
            switch (e.kind) {
                case NOTE: track.note_on(delta, 0, 60); break;
                case OFF: track.note_off(delta, 0, 60); break;
                case DRUM_OFF: track.note_off(delta, 9, 38); break;
                case PEDAL: track.event(delta, {0xB0, 64, 0}); break;
            }
        }
        track.end();
        midi::Options options;
        options.expression = player::EXPRESSIVE_NOTES;
        options.tail = c.tail;
        options.cut = c.cut;
        EXPECT_EQ(convert(file, options).times.back(), c.end) << c.what;
    }
}

}  // namespace
