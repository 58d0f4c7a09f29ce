// render_midi as a user runs it: the song of a file, from a path or standard
// input, raw or as a WAVE file, what it says on standard error, --cut,
// several files in one stream, -o, -q, every stop and its refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/song.h"
#include "midi/writer.h"
#include "tests/crossing_frequency.h"
#include "tests/gzip.h"
#include "tests/hour_long_piece.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string program = RENDER_MIDI;
// The built-in song: 82 samples a tick up to its end marker at tick 49560.
constexpr std::size_t song_bytes = 4063920;
const std::string song_summary =
    "render_midi: 1809 notes, 130.0 s; dropped 0 (channel 10, percussion); moved by octaves 0\n";
// What it says after playing the built-in song with no option (snapshot: the
// counts and the gain as this song renders them).
const std::string song_footer =
    "render_midi: 1518 notes took the oscillator of a note still sounding (--expressive takes a free one first)\n"
    "render_midi: 7 samples clipped: --gain -1.09 (or --normalize) would have avoided it\n";

class RenderMidi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = make_scratch_folder("render-midi");
        song = (dir / "song.mid").string();
        ASSERT_TRUE(
            midi::save(song, midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes()));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Runs the program with `arguments`; keeps its streams in out and err.
    static int run(const std::string& arguments) {
        CapturedRun run = run_capturing(program + " " + arguments, dir);
        out = std::move(run.out);
        err = std::move(run.err);
        return run.status;
    }

    // Plays the song once, into status, raw and raw_err, for the tests that
    // compare with it.
    static void play_song() {
        status = run("'" + song + "'");
        raw = out;
        raw_err = err;
    }

    static inline fs::path dir;
    static inline std::string song;  // the built-in song as a MIDI file
    static inline int status = -1;
    static inline std::string raw;  // what it plays, and says, for that file
    static inline std::string raw_err;
    static inline std::string out;
    static inline std::string err;
};

std::uint32_t le(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

TEST_F(RenderMidi, PlaysTheSongAndSaysWhatItMadeAndHowManySamplesClipped) {
    play_song();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(raw.size(), song_bytes);
    // The built-in song clamps 7 samples of its mix (see SongRender.PeaksOfTheMix).
    EXPECT_EQ(raw_err, song_summary + song_footer);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\0'), 0);

    ASSERT_EQ(run("- < '" + song + "'"), 0);
    EXPECT_TRUE(out == raw) << "standard input plays other bytes than the file";
    EXPECT_EQ(err, raw_err);

    // Compressed, under any name, it plays the same.
    const fs::path compressed = write_into(
        dir, "song.mid.gz",
        gzip(midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes(), 9));
    ASSERT_EQ(run("'" + compressed.string() + "'"), 0);
    EXPECT_TRUE(out == raw) << "the gzip-compressed file plays other bytes";
    EXPECT_EQ(err, raw_err);
}

TEST_F(RenderMidi, WavWritesTheSameBytesAfterAHeaderOfTheirFormatAndSizes) {
    play_song();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(run("--wav '" + song + "'"), 0);
    ASSERT_EQ(out.size(), 44 + song_bytes);
    EXPECT_EQ(out.substr(0, 4), "RIFF");
    EXPECT_EQ(le(out, 4, 4), 36 + song_bytes);
    EXPECT_EQ(out.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(out, 16, 4), 16u);     // the format chunk's length
    EXPECT_EQ(le(out, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(out, 22, 2), 1u);      // one channel
    EXPECT_EQ(le(out, 24, 4), 31250u);  // samples a second
    EXPECT_EQ(le(out, 28, 4), 31250u);  // bytes a second
    EXPECT_EQ(le(out, 32, 2), 1u);      // bytes a frame
    EXPECT_EQ(le(out, 34, 2), 8u);      // bits a sample
    EXPECT_EQ(out.substr(36, 4), "data");
    EXPECT_EQ(le(out, 40, 4), song_bytes);
    EXPECT_TRUE(out.compare(44, std::string::npos, raw) == 0) << "the samples differ from the raw stream's";
    EXPECT_EQ(err, raw_err);
}

TEST_F(RenderMidi, PrintsTheFilesWarningsAndPlaysIt) {
    midi::FileBuilder one;
    one.add().note_on(0, 0, 69).end();
    midi::Bytes bytes = one.bytes();
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    const fs::path padded = write_into(dir, "padded.mid", bytes);
    ASSERT_EQ(run("--tail 10 '" + padded.string() + "'"), 0);
    EXPECT_EQ(err, "render_midi: " + padded.string() +
                       ": warning: 4 bytes after the last chunk do not make a chunk: ignored (at byte 30)\n"
                       "render_midi: 1 note, 0.0 s; dropped 0 (channel 10, percussion); moved by octaves 0\n");
    EXPECT_EQ(out.size(), 10u * 82);
}

// What other players forgive plays too, with a warning that names it: the
// bytes of each are those of the file it mends to.
// Where the last track's chunk header starts in a file.
std::size_t last_track(const midi::Bytes& bytes) {
    const char* tag = "MTrk";
    return static_cast<std::size_t>(std::find_end(bytes.begin(), bytes.end(), tag, tag + 4) - bytes.begin());
}

// What other players forgive plays too, with a warning that names it: the
// bytes of each are those of the file it mends to.
TEST_F(RenderMidi, PlaysWhatPlayersForgiveWithOneWarning) {
    const midi::Bytes whole = midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes();
    const auto note_file = [](int note, int velocity) {
        midi::FileBuilder file;
        file.add().note_on(0, 0, note, velocity).note_off(48, 0, note).end();
        return file.bytes();
    };
    // A download that stopped inside the last track's end-of-track event,
    // which starts 4 bytes before the end.
    midi::Bytes cut = whole;
    cut.resize(cut.size() - 2);
    const std::size_t length_at = last_track(whole) + 4;
    const std::size_t length = whole.size() - (length_at + 4);
    midi::Bytes twice = whole;
    twice.insert(twice.end(), whole.begin(), whole.end());
    struct Case {
        const char* name;
        midi::Bytes bytes;
        midi::Bytes same_as;  // the file it plays as
        std::string warning;  // after "render_midi: FILE: warning: "
    };
    const Case cases[] = {
        {"a velocity with its top bit set", note_file(69, 0x80 | 100), note_file(69, 100),
         "1 data byte of channel messages with the top bit set: taken as their low seven bits (at byte 25)"},
        {"a note below the table after the shift", note_file(5, 100), note_file(17, 100),
         "1 note outside 0 to 131 after the shift of -12 moved by octaves into it: --shift 0 brings every note of "
         "the piece (5 to 5) into range (at byte 23)"},
        {"a download that stopped early", cut, whole,
         "a track's chunk length, " + std::to_string(length) + ", runs past the end of the file, which holds " +
             std::to_string(length - 2) + " bytes of it: read to the end, and the event it cuts short, at byte " +
             std::to_string(whole.size() - 4) + ", dropped (at byte " + std::to_string(length_at) + ")"},
        {"a second file appended", twice, whole,
         "a second MThd header after the 4 tracks the first announces: the file ends there, and the " +
             std::to_string(whole.size()) + " bytes from there on, another file, not played (at byte " +
             std::to_string(whole.size()) + ")"},
    };
    for (const char* options : {"", "--expressive "}) {
        for (const Case& c : cases) {
            const std::string mended = write_into(dir, "mended.mid", c.bytes).string();
            const std::string reference = write_into(dir, "reference.mid", c.same_as).string();
            ASSERT_EQ(run(options + ("'" + reference + "'")), 0) << c.name << ": " << err;
            const std::string expected = out;
            ASSERT_EQ(run(options + ("'" + mended + "'")), 0) << c.name << ": " << err;
            EXPECT_TRUE(out == expected) << options << c.name;
            EXPECT_EQ(err.substr(0, err.find('\n')), "render_midi: " + mended + ": warning: " + c.warning)
                << options << c.name;
        }
    }
}

// Runs `program` with `args` in an address space of at most `limit` bytes,
// its standard output thrown away and its standard error into `err_path`;
// returns its exit status, or -1 if it did not exit normally.
int run_within(const std::string& program, std::vector<std::string> args, rlim_t limit, const std::string& err_path) {
    const StartedProgram started = start_program(program, std::move(args), "/dev/null", err_path, [limit] {
        const rlimit most{limit, limit};
        return setrlimit(RLIMIT_AS, &most) == 0;
    });
    std::string out;
    return finish_program(started, out);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// A 16 MiB file of one track of notes, 2.4 million of them, each let go by
// a note-on of velocity 0 in running status, reads, converts and plays in
// an address space of 64 MiB: its notes are converted as they are read,
// and only those kept are held.
TEST_F(RenderMidi, ASixteenMebibyteFilePlaysInSixtyFourMebibytes) {
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "AddressSanitizer maps far more than 64 MiB of address space of its own";
    }
    constexpr std::size_t SIZE = std::size_t{16} << 20;
    midi::FileBuilder file;
    file.division = 0x7FFF;
    midi::TrackBuilder& track = file.add();
    track.body.reserve(SIZE);
    for (std::size_t k = 0; k < (SIZE - 26) / 7; ++k) {
        const int note = 48 + static_cast<int>(k % 24);
        track.note_on(1, 0, note).running(1, note, 0);
    }
    track.end();
    const std::string large = write_into(dir, "large.mid", file.bytes()).string();
    ASSERT_EQ(fs::file_size(large), SIZE - 26 - (SIZE - 26) % 7 + 26);
    const std::string err_file = (dir / "large.err").string();
    EXPECT_EQ(run_within(program, {large}, SIZE * 4, err_file), 0) << slurp(err_file);

    // --expressive holds more of each note than that space has room for:
    // the run ends with a line saying so, and the file it was to write is
    // neither made nor left behind half made.
    const fs::path output = dir / "large.raw";
    EXPECT_EQ(run_within(program, {"--expressive", "-o", output.string(), large}, SIZE * 4, err_file), 1);
    const std::string said = slurp(err_file);
    EXPECT_EQ(said.rfind("render_midi: out of memory: ", 0), 0u) << said;
    EXPECT_NE(said.find("without --expressive"), std::string::npos) << said;
    for (const auto& entry : fs::directory_iterator(dir)) {  // the output, or .large.raw.XXXXXX
        EXPECT_EQ(entry.path().filename().string().find("large.raw"), std::string::npos) << entry.path();
    }
}

TEST_F(RenderMidi, ALongPiecePlaysWholeAndAsCutPlaysItUpToItsFirstNotePastTheLimit) {
    // One file tick a song tick; a note every 1000 ticks for 80000 ticks.
    midi::FileBuilder file;
    file.division = 60;
    midi::TrackBuilder& t = file.add().tempo(0, 60 * 2624);
    for (int k = 0; k < 80; ++k) t.note_on(k == 0 ? 0 : 1000, 0, 60 + k % 12);
    t.end();
    const fs::path piece = write_into(dir, "long.mid", file.bytes());
    ASSERT_EQ(run("'" + piece.string() + "'"), 0);
    const std::string whole = out;
    EXPECT_EQ(whole.size(), (79000u + 240) * 82);
    EXPECT_EQ(err, "render_midi: 80 notes, 207.9 s; dropped 0 (channel 10, percussion); moved by octaves 0\n");
    // Notes at ticks 0 to 65000 stay, and the end marker falls on 65240,
    // before the first note past the limit, at 66000.
    ASSERT_EQ(run("--cut '" + piece.string() + "'"), 0);
    EXPECT_EQ(out.size(), 65240u * 82);
    EXPECT_EQ(err, "render_midi: 66 notes, 171.2 s; dropped 0 (channel 10, percussion); moved by octaves 0; cut 14 "
                   "notes past tick 65295 (171.3 s)\n");
    EXPECT_TRUE(whole.compare(0, out.size(), out) == 0) << "the whole piece starts otherwise than its cut";
}

TEST_F(RenderMidi, GainZeroChangesNoByteAndNormalizeLeavesNoSampleClipped) {
    play_song();
    ASSERT_EQ(run("--gain 0 '" + song + "'"), 0);
    EXPECT_TRUE(out == raw) << "a gain of 0 dB changed bytes";
    EXPECT_EQ(err, raw_err);

    // Sixteen unisons struck at once clip: their sine peaks at 16 x 127,
    // which scaled is 254, so -6.0206 dB (a factor of 127 / 254) is the
    // most it takes. The clipped line and --normalize name the same gain,
    // -6.03, and one hundredth of a dB more clips.
    midi::FileBuilder chord;
    midi::TrackBuilder& t = chord.add();
    for (int k = 0; k < 16; ++k) t.note_on(0, 0, 60);
    t.end();
    const std::string piece = write_into(dir, "chord.mid", chord.bytes()).string();
    const std::string summary =
        "render_midi: 16 notes, 0.6 s; dropped 0 (channel 10, percussion); moved by octaves 0\n";
    ASSERT_EQ(run("'" + piece + "'"), 0);
    const std::string clipped_line = err.substr(summary.size());
    EXPECT_EQ(err.substr(0, summary.size()), summary);
    EXPECT_NE(clipped_line.find(" samples clipped: --gain -6.03 (or --normalize) would have avoided it\n"),
              std::string::npos)
        << clipped_line;
    const std::string gain = "-6.03";
    ASSERT_EQ(run("--normalize '" + piece + "'"), 0);
    EXPECT_EQ(
        err, summary + "render_midi: --normalize chose --gain " + gain + " dB, the largest at which no sample clips\n");
    const std::string normalized = out;
    ASSERT_EQ(run("--gain " + gain + " '" + piece + "'"), 0);
    EXPECT_EQ(err, summary);
    EXPECT_TRUE(out == normalized) << "--normalize plays otherwise than the gain it names";
    ASSERT_EQ(run("--gain -6.02 '" + piece + "'"), 0);
    EXPECT_NE(err.find("samples clipped: --gain " + gain + " "), std::string::npos) << err;
}

// The frequency of a byte stream from upward crossings of 128 between two
// sample positions, in Hz; the bytes' steps leave it some 0.1 Hz off, where
// 39.1 cents at A4 are 10 Hz.
double frequency(const std::string& bytes, std::size_t from, std::size_t to) {
    return crossing_frequency([&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]) - 128.0; }, from,
                              to);
}

TEST_F(RenderMidi, InTuneSoundsTheWrittenPitchWhereTheSynthesizerSoundsItSharp) {
    midi::FileBuilder file;
    file.add().note_on(0, 0, 69).end();  // A4, 440 Hz as written
    const std::string piece = write_into(dir, "a4.mid", file.bytes()).string();
    ASSERT_EQ(run("'" + piece + "'"), 0);
    EXPECT_NEAR(frequency(out, 3125, 18750), 440.0 * 31250.0 / 804.0 / 38.0, 0.5);  // 39.1 cents sharp
    ASSERT_EQ(run("--in-tune '" + piece + "'"), 0);
    EXPECT_NEAR(frequency(out, 3125, 18750), 440.0, 0.5);
    ASSERT_EQ(run("--in-tune --expressive '" + piece + "'"), 0);
    EXPECT_NEAR(frequency(out, 3125, 18750), 440.0, 0.5);
}

TEST_F(RenderMidi, ExpressiveEndsEachNoteAtItsNoteOffAndSaysWhatItDid) {
    // One file tick a song tick: a short note from 0 to 40, a long one from
    // 100 to 380.
    midi::FileBuilder file;
    file.division = 60;
    file.add().tempo(0, 60 * 2624).note_on(0, 0, 72).note_off(40, 0, 72).note_on(60, 0, 60).note_off(280, 0, 60).end();
    const std::string piece = write_into(dir, "two.mid", file.bytes()).string();
    ASSERT_EQ(run("--expressive '" + piece + "'"), 0);
    EXPECT_EQ(err,
              "render_midi: 2 notes, 1.0 s; dropped 0 (channel 10, percussion); moved by octaves 0\n"
              "render_midi: --expressive: 16 voices, at most 1 sounding; 0 notes stolen while sounding, 0 releases "
              "cut short; 2 note-offs released, 0 held by the pedal; 0 pitch bends followed\n");
    // The end marker waits for the long note's release, 1563 samples from
    // tick 380: 20 ticks, not the tail of 240 after the last note-on.
    ASSERT_EQ(out.size(), 400u * 82);
    const auto silent = [](const std::string& bytes, std::size_t from, std::size_t to) {
        return std::all_of(bytes.begin() + from, bytes.begin() + to, [](char b) { return b == char(128); });
    };
    // Each note sounds up to its release's end, and not after it.
    EXPECT_FALSE(silent(out, 20 * 82, 40 * 82));
    EXPECT_TRUE(silent(out, 40 * 82 + 1563, 100 * 82));
    EXPECT_FALSE(silent(out, 300 * 82, 380 * 82));
    EXPECT_TRUE(silent(out, 380 * 82 + 1563, out.size()));
    // As the synthesizer is built in, the short note rings on.
    ASSERT_EQ(run("'" + piece + "'"), 0);
    EXPECT_FALSE(silent(out, 40 * 82 + 1563, 100 * 82));
}

// A piece with no notes at all plays as silence for as long as its events
// last, then the tail, and says so; one whose notes are all percussion is
// refused with the option that plays them.
TEST_F(RenderMidi, APieceWithoutNotesPlaysAsSilenceAndOneOfDrumsNamesTheOption) {
    midi::FileBuilder empty;
    empty.add().meta_text(0, "no notes").end(192);  // one second at 96 ticks a quarter, 120 a minute
    const std::string silent = write_into(dir, "silent.mid", empty.bytes()).string();
    ASSERT_EQ(run("'" + silent + "'"), 0) << err;
    // 381 song ticks to the file's last event, then the tail of 240.
    EXPECT_EQ(out, std::string((381 + 240) * 82, '\x80'));
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "render_midi: no notes: it plays as silence, 1.6 s; dropped 0 (channel 10, percussion); moved by "
              "octaves 0\n");
    ASSERT_EQ(run("--expressive '" + silent + "'"), 0) << err;
    EXPECT_EQ(out, std::string((381 + 240) * 82, '\x80'));

    midi::FileBuilder drums;
    drums.add().note_on(0, 9, 36).end(96);
    const std::string drum_file = write_into(dir, "drums.mid", drums.bytes()).string();
    EXPECT_EQ(run("'" + drum_file + "'"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "render_midi: " + drum_file +
                       ": no notes but on the percussion channel, 10 (--instruments plays them on the drum kit, "
                       "--percussion as pitched notes)\n");
    EXPECT_EQ(run("--percussion '" + drum_file + "'"), 0) << err;
    EXPECT_FALSE(out.empty());
    ASSERT_EQ(run("--instruments '" + drum_file + "'"), 0) << err;
    EXPECT_NE(out.find_first_not_of('\x80'), std::string::npos);
    EXPECT_NE(err.find("1 drum hit on 1 voice: kick 1 (key 36)"), std::string::npos) << err;
}

TEST_F(RenderMidi, RefusesWhatItCannotPlayAndABadCommandLine) {
    // Cut inside the header of its last track.
    midi::Bytes bytes = midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes();
    const std::size_t cut_at = last_track(bytes);
    bytes.resize(cut_at + 5);
    const std::string cut = write_into(dir, "cut.mid", bytes).string();
    const std::string missing = (dir / "missing.mid").string();
    struct Case {
        std::string arguments;
        int status;
        std::string err;  // all of it, or for a bad command line its first line
    };
    const Case cases[] = {
        {"'" + cut + "'", 1,
         "render_midi: " + cut + ": track chunk cut short: 5 bytes of its 8-byte header at byte " +
             std::to_string(cut_at) + "\n"},
        {"'" + missing + "'", 1, "render_midi: " + missing + ": No such file or directory\n"},
        {"'" + (dir / "a\nb\033[2J.mid").string() + "'", 1,
         "render_midi: '" + (dir / "a").string() + "'$'\\n''b'$'\\033''[2J.mid': No such file or directory\n"},
        {"'" + dir.string() + "'", 1, "render_midi: " + dir.string() + ": is a directory, not a MIDI file\n"},
        {"- < /dev/zero", 1,
         "render_midi: standard input: more than 64 MiB, the most a MIDI file may hold here: not a song file\n"},
        {"- < /dev/null", 1,
         "render_midi: standard input: not a Standard MIDI File: it does not start with an MThd header at byte 0\n"},
        {"", 2, "render_midi: no MIDI file given (\"-\" reads standard input)\n"},
        {"--wav", 2, "render_midi: no MIDI file given (\"-\" reads standard input)\n"},
        {"--shift", 2, "render_midi: --shift takes a whole number from -143 to 143\n"},
        {"--tail 0 x.mid", 2, "render_midi: --tail takes a whole number from 1 to 65535, not \"0\"\n"},
        {"--wav --wav x.mid", 2, "render_midi: --wav given twice: give each option once\n"},
        {"-- -x", 1, "render_midi: -x: No such file or directory\n"},
        {"--loud x.mid", 2, "render_midi: unknown option --loud\n"},
        {"- x.mid -", 2, "render_midi: standard input (\"-\") named twice: it can be read once\n"},
        {"--gain=1dB x.mid", 2, "render_midi: --gain takes decibels from -60 to 60, such as -3 or 2.5, not \"1dB\"\n"},
        {"-o '" + dir.string() + "' '" + song + "'", 1,
         song_summary + "render_midi: " + dir.string() + ": is a directory: name a file to write\n"},
        {"--gain 60.5 x.mid", 2,
         "render_midi: --gain takes decibels from -60 to 60, such as -3 or 2.5, not \"60.5\"\n"},
        {"--gain 1dB x.mid", 2, "render_midi: --gain takes decibels from -60 to 60, such as -3 or 2.5, not \"1dB\"\n"},
        {"--gain 2 --normalize x.mid", 2, "render_midi: --gain and --normalize both set the gain: give one of them\n"},
        {"--voices 32 x.mid", 2,
         "render_midi: --voices sets the voices of --expressive: add --expressive, or leave --voices out\n"},
        {"--expressive --voices 0 x.mid", 2, "render_midi: --voices takes a whole number from 1 to 4096, not \"0\"\n"},
        {"--instruments --percussion x.mid", 2,
         "render_midi: --percussion plays channel 10 as pitched notes and --instruments on the drum kit: give one of "
         "them\n"},
        {"--instruments --voices 32 --tail 10 -- " + missing, 1,
         "render_midi: " + missing + ": No such file or directory\n"},
    };
    // The path setting is read before the file, as the command line is.
    const CapturedRun forced = run_capturing("RENDER_MATH=avx9 " + program + " x.mid", dir);
    EXPECT_EQ(forced.status, 2);
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.err.rfind("render_midi: RENDER_MATH=avx9: no such path; set RENDER_MATH to one of ", 0), 0u);
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arguments), c.status) << c.arguments;
        EXPECT_EQ(out, "") << c.arguments;
        if (c.status == 2) {
            EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.err) << c.arguments;
            EXPECT_NE(err.find("\nusage: render_midi [--shift N] "), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, c.err) << c.arguments;
        }
    }
}

// A write that stops early says how many samples were written; a WAV file
// it can seek in gets a header saying so, elsewhere the line says the
// stream is incomplete.
TEST_F(RenderMidi, APartialOutputIsMarkedAsPartial) {
    const std::string total = std::to_string(song_bytes);
    const std::string out_file = (dir / "partial").string();
    const std::string err_file = (dir / "err").string();
    const std::string incomplete_wav = "the stream is incomplete, though its WAV header says " + total;
    struct Case {
        const char* name;
        std::string command;  // for the shell: the program's streams are added
        int status;
        std::string cause;
        std::string state;  // after "N of total samples written; "
        bool file;          // the output is a file whose header must match it
    };
    const Case cases[] = {
        {"raw onto a full device", "'" + song + "' > /dev/full", 1, "write error: No space left on device",
         "the stream is incomplete", false},
        {"WAV onto a full device", "--wav '" + song + "' > /dev/full", 1, "write error: No space left on device",
         incomplete_wav, false},
        // A file size limit makes a full disk of 8 blocks; SIGXFSZ ignored,
        // the write past it fails.
        {"WAV onto a full file system", "--wav '" + song + "' > '" + out_file + "'", 1, "write error: File too large",
         "the WAV header rewritten to say so", true},
        {"raw onto a closed output", "'" + song + "' >&-", 1, "write error: Bad file descriptor",
         "the stream is incomplete", false},
    };
    for (const Case& c : cases) {
        const int status = run_command("trap '' XFSZ; ulimit -f 8; " + program + " " + c.command + " 2> '" + err_file +
                                       "'");
        EXPECT_EQ(status, c.status) << c.name;
        const std::string written = c.file ? slurp(out_file) : std::string();
        const std::string samples = c.file ? std::to_string(written.size() - 44) : "0";
        EXPECT_EQ(slurp(err_file), song_summary + "render_midi: " + c.cause + ": " + samples + " of " + total +
                                       " samples written; " + c.state + "\n")
            << c.name;
        if (c.file) {
            ASSERT_GT(written.size(), 44u) << c.name;
            EXPECT_EQ(le(written, 40, 4), written.size() - 44) << c.name;
            EXPECT_EQ(le(written, 4, 4), written.size() - 8) << c.name;
        }
    }
}

// The N of "N of TOTAL samples written" in a stop's line, or -1.
long long samples_written(const std::string& line) {
    const std::size_t of = line.find(" of ");
    const std::size_t colon = line.rfind(": ", of);
    return of == std::string::npos || colon == std::string::npos ? -1 : std::stoll(line.substr(colon + 2));
}

bool file_larger_than(const fs::path& path, std::uintmax_t size) {
    std::error_code error;
    return fs::file_size(path, error) > size && !error;
}

// Every stop (SIGHUP, SIGINT, SIGTERM) at every stage ends with 128 + the
// signal after one line saying what it stopped: while the file is read
// (the signal pending when the program starts), during --normalize's first
// pass, or during the write, which then says how many samples were written
// (a WAV file's header rewritten to them; an -o file's temporary removed,
// the old file left as it was).
TEST_F(RenderMidi, EveryStopSaysWhatItStopped) {
    play_song();
    const std::string total = std::to_string(song_bytes);
    const fs::path out_file = dir / "stopped";
    const std::string err_file = (dir / "err").string();
    const std::string long_piece = write_into(dir, "hour.mid", hour_long_piece()).string();
    const fs::path target = dir / "target.raw";
    // 7199 half seconds to the last note, then the tail of 240 ticks: 3600.1 s, 112504082 samples.
    const std::string long_summary =
        "render_midi: 7200 notes, 3600.1 s; dropped 0 (channel 10, percussion); moved by octaves 0\n";
    const std::string long_total = " of 112504082 samples written; ";
    const auto never = [](int) { return false; };
    // Full as a writer sees it: no page of the pipe free. Writes of blocks
    // that are no whole number of pages leave the last page part empty.
    const auto pipe_full = [](int fd) {
        int held = 0;
        return ioctl(fd, FIONREAD, &held) == 0 && held > fcntl(fd, F_GETPIPE_SZ) - sysconf(_SC_PAGESIZE);
    };
    const auto summary_said = [&](int) { return slurp(err_file) == long_summary; };
    const auto wav_begun = [&out_file](int) { return file_larger_than(out_file, 44); };
    const auto temporary_begun = [this](int) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(".target.raw.", 0) == 0 && file_larger_than(entry.path(), 0)) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char* name;
        int signal;
        std::vector<std::string> args;
        bool pending;  // else sent once `ready` holds
        std::function<bool(int)> ready;
        bool to_file;          // standard output a file, else a pipe
        std::string expected;  // all of standard error, or its last line's start and end around the count
        std::string state;     // for a stopped write: after the count
    };
    const Case cases[] = {
        {"pending SIGTERM, while the file is read",
         SIGTERM,
         {"--wav", song},
         true,
         never,
         true,
         "render_midi: stopped by SIGTERM while reading " + song + "; nothing written\n",
         ""},
        {"pending SIGINT, into a pipe",
         SIGINT,
         {song},
         true,
         never,
         false,
         "render_midi: stopped by SIGINT while reading " + song + "; nothing written\n",
         ""},
        {"pending SIGHUP, with -o",
         SIGHUP,
         {"-o", target.string(), song},
         true,
         never,
         false,
         "render_midi: stopped by SIGHUP while reading " + song + "; nothing written\n",
         ""},
        {"SIGTERM during --normalize's first pass",
         SIGTERM,
         {"--normalize", long_piece},
         false,
         summary_said,
         true,
         long_summary + "render_midi: stopped by SIGTERM during --normalize's first pass over " + long_piece +
             "; nothing written\n",
         ""},
        {"SIGHUP during a WAV write into a file",
         SIGHUP,
         {"--wav", long_piece},
         false,
         wav_begun,
         true,
         long_summary + "render_midi: stopped by SIGHUP: ",
         long_total + "the WAV header rewritten to say so\n"},
        {"SIGTERM while blocked on a pipe that is not read",
         SIGTERM,
         {song},
         false,
         pipe_full,
         false,
         song_summary + "render_midi: stopped by SIGTERM: ",
         " of " + total + " samples written; the stream is incomplete\n"},
        {"SIGINT during a write into an -o file",
         SIGINT,
         {"-o", target.string(), long_piece},
         false,
         temporary_begun,
         false,
         long_summary + "render_midi: stopped by SIGINT: ",
         long_total + "the temporary file removed, " + target.string() + " left as it was\n"},
    };
    for (const Case& c : cases) {
        write_into(dir, "target.raw", {'o', 'l', 'd'});
        fs::remove(err_file);
        fs::remove(out_file);
        const std::string out_path = c.to_file ? out_file.string() : "";
        int status = -1;
        std::string piped;
        if (c.pending) {
            const SignalledRun run = run_with_pending_signal(program, c.args, c.signal, out_path, err_file);
            status = run.status;
            piped = run.out;
        } else {
            const StoppedRun run = run_and_stop(program, c.args, c.signal, out_path, err_file, c.ready);
            ASSERT_TRUE(run.stopped_ready) << c.name << ": the stage to stop at never came";
            status = run.status;
            piped = run.out;
        }
        EXPECT_EQ(status, 128 + c.signal) << c.name;
        const std::string err = slurp(err_file);
        const std::string written = c.to_file ? slurp(out_file) : piped;
        if (c.state.empty()) {
            EXPECT_EQ(err, c.expected) << c.name;
            EXPECT_EQ(written, "") << c.name;
        } else {
            ASSERT_EQ(err.substr(0, c.expected.size()), c.expected) << c.name << ": " << err;
            ASSERT_GE(err.size(), c.state.size()) << c.name;
            EXPECT_EQ(err.substr(err.size() - c.state.size()), c.state) << c.name << ": " << err;
            const long long samples = samples_written(err.substr(c.expected.size() - 2));
            if (c.args[0] == "--wav") {
                ASSERT_GE(written.size(), 44u) << c.name;
                EXPECT_EQ(samples, static_cast<long long>(written.size() - 44)) << c.name;
                EXPECT_EQ(le(written, 40, 4), written.size() - 44) << c.name;
                EXPECT_EQ(le(written, 4, 4), written.size() - 8) << c.name;
            } else if (c.args[0] == "-o") {
                EXPECT_GT(samples, 0) << c.name;
            } else {
                EXPECT_EQ(samples, static_cast<long long>(written.size())) << c.name;
                EXPECT_TRUE(raw.compare(0, written.size(), written) == 0) << c.name;
            }
        }
        EXPECT_EQ(slurp(target), "old") << c.name << ": the -o file changed";
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_NE(entry.path().filename().string().rfind(".target.raw.", 0), 0u) << c.name << ": " << entry.path();
        }
    }
}

// A reader that takes a few bytes, slowly, then none: the program is left
// inside a write that has put part of its block into the pipe (one page
// wide) when SIGTERM comes. That write is not taken up again: the program
// ends at once with the line of a stopped write, counting the very bytes
// that came through the pipe, and 128 + 15.
TEST_F(RenderMidi, SigtermEndsAWriteThatAReaderLeftWaiting) {
    using clock = std::chrono::steady_clock;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GT(fcntl(ends[0], F_SETPIPE_SZ, 4096), 0);
    const std::string err_file = (dir / "slow.err").string();
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(ends[1], STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(127);
        }
        close(ends[0]);
        execl(program.c_str(), program.c_str(), song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    // Waits, up to `limit`, for the pipe to hold `bytes`.
    const auto wait_for = [&](int bytes, std::chrono::milliseconds limit) {
        const auto until = clock::now() + limit;
        int held = 0;
        while ((ioctl(ends[0], FIONREAD, &held) != 0 || held < bytes) && clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return held >= bytes;
    };
    std::string came;
    char buffer[1024];
    EXPECT_TRUE(wait_for(4096, std::chrono::seconds(20)));
    for (int k = 0; k < 8; ++k) {  // two pages, 1 KiB every 20 ms
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        came.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(wait_for(4096, std::chrono::seconds(5)));  // the writer waits again

    kill(child, SIGTERM);
    int status = 0;
    const auto until = clock::now() + std::chrono::seconds(1);
    bool ended = false;
    while (!(ended = waitpid(child, &status, WNOHANG) == child) && clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
        came.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    ASSERT_TRUE(ended) << "still writing a second after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(slurp(err_file), song_summary + "render_midi: stopped by SIGTERM: " + std::to_string(came.size()) +
                                   " of " + std::to_string(song_bytes) +
                                   " samples written; the stream is incomplete\n");
}

// Several files play one after another, each as it would alone: raw, their
// bytes one after the other; as WAV, under one header. Each file's lines
// name it: its summary first, with the others', then what it played.
TEST_F(RenderMidi, SeveralFilesPlayOneAfterAnotherIntoOneStream) {
    midi::FileBuilder a4;
    a4.add().note_on(0, 0, 69).end();
    const std::string second = write_into(dir, "a4.mid", a4.bytes()).string();
    ASSERT_EQ(run("'" + song + "'"), 0);
    const std::string first_out = out;
    const std::string first_err = err;
    ASSERT_EQ(run("'" + second + "'"), 0);
    const std::string second_out = out;
    const std::string second_err = err;
    // A file's lines as several files' run says them: named.
    const auto named = [](const std::string& lines, const std::string& name, bool summary) {
        std::string said;
        const std::size_t summary_end = lines.find('\n') + 1;
        const std::string part = summary ? lines.substr(0, summary_end) : lines.substr(summary_end);
        for (std::size_t at = 0; at < part.size(); at = part.find('\n', at) + 1) {
            said += "render_midi: " + name + ": " + part.substr(at + 13, part.find('\n', at) + 1 - at - 13);
        }
        return said;
    };
    ASSERT_EQ(run("'" + song + "' '" + second + "'"), 0);
    EXPECT_TRUE(out == first_out + second_out) << "not the bytes of each file one after the other";
    EXPECT_EQ(err, named(first_err, song, true) + named(second_err, second, true) + named(first_err, song, false) +
                       named(second_err, second, false));

    ASSERT_EQ(run("--wav '" + song + "' '" + second + "'"), 0);
    ASSERT_EQ(out.size(), 44 + first_out.size() + second_out.size());
    EXPECT_EQ(le(out, 40, 4), first_out.size() + second_out.size());
    EXPECT_TRUE(out.compare(44, std::string::npos, first_out + second_out) == 0);

    // A file that cannot be played stops the run before anything is
    // written, whatever its place.
    const std::string missing = (dir / "missing.mid").string();
    ASSERT_EQ(run("'" + song + "' '" + missing + "' '" + second + "'"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, named(first_err, song, true) + "render_midi: " + missing + ": No such file or directory\n");
}

// -o FILE writes what standard output would, as the shell's > would (its
// rules are driver/output_file.h's, tested with midi_to_song's --output),
// also when standard output is a terminal.
TEST_F(RenderMidi, OutputFileHoldsWhatStandardOutputWould) {
    ASSERT_EQ(run("--wav '" + song + "'"), 0);
    const std::string wav = out;
    const std::string said = err;
    const fs::path target = dir / "piece.wav";
    ASSERT_EQ(run("-o '" + target.string() + "' --wav '" + song + "'"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, said);
    EXPECT_TRUE(slurp(target) == wav);
    ASSERT_EQ(run("--output=- --wav '" + song + "'"), 0);
    EXPECT_TRUE(out == wav) << "-o - is standard output";

    fs::remove(target);
    const fs::path err_file = dir / "terminal.err";
    const TerminalRun terminal = run_on_terminal(program + " --wav -o '" + target.string() + "' '" + song + "' 2> '" +
                                                 err_file.string() + "'");
    EXPECT_EQ(terminal.status, 0) << slurp(err_file);
    EXPECT_EQ(terminal.on_terminal, "");
    EXPECT_TRUE(slurp(target) == wav);

    // Neither input may be the output.
    midi::FileBuilder a4;
    a4.add().note_on(0, 0, 69).end();
    const midi::Bytes bytes = a4.bytes();
    const std::string second = write_into(dir, "a4.mid", bytes).string();
    ASSERT_EQ(run("-o '" + second + "' '" + song + "' '" + second + "'"), 1);
    EXPECT_EQ(err.substr(err.rfind("render_midi: ")),
              "render_midi: " + second + ": is the input file: name another file for the output\n");
    EXPECT_EQ(slurp(second), std::string(bytes.begin(), bytes.end()));
}

// -q leaves the file's warnings and the errors, and nothing else.
TEST_F(RenderMidi, QuietLeavesOnlyWarningsAndErrors) {
    play_song();
    midi::FileBuilder one;
    one.add().note_on(0, 0, 69).end();
    midi::Bytes bytes = one.bytes();
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    const std::string padded = write_into(dir, "padded.mid", bytes).string();
    const std::string missing = (dir / "missing.mid").string();
    struct Case {
        std::string arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"-q '" + song + "'", 0, ""},  // its clipped samples and stolen notes unsaid
        {"--quiet --normalize --expressive '" + song + "'", 0, ""},
        {"-q '" + padded + "' '" + song + "'", 0,
         "render_midi: " + padded +
             ": warning: 4 bytes after the last chunk do not make a chunk: ignored (at byte 30)\n"},
        {"-q '" + song + "' '" + missing + "'", 1, "render_midi: " + missing + ": No such file or directory\n"},
        {"-q '" + song + "' > /dev/full", 1,
         "render_midi: write error: No space left on device: 0 of " + std::to_string(song_bytes) +
             " samples written; the stream is incomplete\n"},
    };
    for (const Case& c : cases) {
        const std::string err_file = (dir / "quiet.err").string();
        const std::string out_file = (dir / "quiet.out").string();
        const bool redirected = c.arguments.find('>') != std::string::npos;
        EXPECT_EQ(run_command(program + " " + c.arguments + (redirected ? "" : " > '" + out_file + "'") + " 2> '" +
                              err_file + "'"),
                  c.status)
            << c.arguments;
        EXPECT_EQ(slurp(err_file), c.err) << c.arguments;
    }
    ASSERT_EQ(run("-q '" + song + "'"), 0);
    EXPECT_TRUE(out == raw) << "-q changed the bytes";
}

TEST_F(RenderMidi, RefusesToWriteOntoATerminal) {
    const fs::path err_file = dir / "terminal.err";
    const TerminalRun run = run_on_terminal(program + " '" + song + "' 2> '" + err_file.string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.on_terminal, "");
    const std::string message = slurp(err_file);
    EXPECT_EQ(message.rfind("render_midi: standard output is a terminal", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

}  // namespace
