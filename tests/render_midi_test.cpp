// render_midi as a user runs it: the song of a file, from a path or standard
// input, raw or as a WAVE file, what it says on standard error, --cut, and
// its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "data/song.h"
#include "midi/writer.h"
#include "tests/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string program = RENDER_MIDI;
// The built-in song: 82 samples a tick up to its end marker at tick 49560.
constexpr std::size_t song_bytes = 4063920;
const std::string song_summary =
    "render_midi: 1809 notes, 130.0 s; dropped 0 (channel 10, percussion); moved by octaves 0\n";

class RenderMidi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("render-midi-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        song = (dir / "song.mid").string();
        ASSERT_TRUE(midi_writer::save(song, midi_writer::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes()));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path write(const std::string& name, const midi_writer::Bytes& bytes) {
        const fs::path path = dir / name;
        EXPECT_TRUE(midi_writer::save(path.string(), bytes)) << path;
        return path;
    }

    // Runs the program with `arguments`; keeps its streams in out and err.
    static int run(const std::string& arguments) {
        const int code = run_command(program + " " + arguments + " > '" + (dir / "out").string() + "' 2> '" +
                                     (dir / "err").string() + "'");
        out = slurp(dir / "out");
        err = slurp(dir / "err");
        return code;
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
    EXPECT_EQ(raw_err, song_summary + "render_midi: 7 samples clipped\n");
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\0'), 0);

    ASSERT_EQ(run("- < '" + song + "'"), 0);
    EXPECT_TRUE(out == raw) << "standard input plays other bytes than the file";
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
    midi_writer::File one;
    one.add().note_on(0, 0, 69).end();
    midi_writer::Bytes bytes = one.bytes();
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    const fs::path padded = write("padded.mid", bytes);
    ASSERT_EQ(run("--tail 10 '" + padded.string() + "'"), 0);
    EXPECT_EQ(err, "render_midi: " + padded.string() +
                       ": warning: 4 bytes after the last chunk do not make a chunk: ignored (at byte 30)\n"
                       "render_midi: 1 note, 0.0 s; dropped 0 (channel 10, percussion); moved by octaves 0\n");
    EXPECT_EQ(out.size(), 10u * 82);
}

TEST_F(RenderMidi, ALongPieceIsRefusedOrCut) {
    // One file tick a song tick; a note every 1000 ticks for 80000 ticks.
    midi_writer::File file;
    file.division = 60;
    midi_writer::Track& t = file.add().tempo(0, 60 * 2624);
    for (int k = 0; k < 80; ++k) t.note_on(k == 0 ? 0 : 1000, 0, 60 + k % 12);
    t.end();
    const fs::path piece = write("long.mid", file.bytes());
    ASSERT_EQ(run("'" + piece.string() + "'"), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "render_midi: " + piece.string() +
                       ": the piece lasts 207.9 s, past the 172.0 s the song clock reaches (tick 65535): its first "
                       "note past tick 65295, which leaves the tail of 240 ticks, is at 173.184 s; --cut drops the "
                       "notes from there on\n");
    // Notes at ticks 0 to 65000 stay, and the end marker falls on 65240.
    ASSERT_EQ(run("--cut '" + piece.string() + "'"), 0);
    EXPECT_EQ(out.size(), 65240u * 82);
    EXPECT_EQ(err, "render_midi: 66 notes, 171.2 s; dropped 0 (channel 10, percussion); moved by octaves 0; cut 14 "
                   "notes past tick 65295 (171.3 s)\n");
}

TEST_F(RenderMidi, RefusesWhatItCannotPlayAndABadCommandLine) {
    midi_writer::Bytes bytes = midi_writer::song_file(tables::times, tables::pitches, tables::event_count).bytes();
    bytes.resize(bytes.size() - 100);
    const std::string cut = write("cut.mid", bytes).string();
    const std::string missing = (dir / "missing.mid").string();
    struct Case {
        std::string arguments;
        int status;
        std::string err;  // all of it, or for a bad command line its first line
    };
    const Case cases[] = {
        {"'" + cut + "'", 1, "render_midi: " + cut + ": chunk length 14476 runs past the end of the file at byte 37\n"},
        {"'" + missing + "'", 1, "render_midi: " + missing + ": No such file or directory\n"},
        {"'" + dir.string() + "'", 1, "render_midi: " + dir.string() + ": is a directory, not a MIDI file\n"},
        {"- < /dev/zero", 1,
         "render_midi: standard input: more than 64 MiB, the most a MIDI file may hold here: not a song file\n"},
        {"- < /dev/null", 1,
         "render_midi: standard input: not a Standard MIDI File: it does not start with an MThd header at byte 0\n"},
        {"", 2, "render_midi: no MIDI file given (\"-\" reads standard input)\n"},
        {"--wav", 2, "render_midi: no MIDI file given (\"-\" reads standard input)\n"},
        {"--shift", 2, "render_midi: --shift takes a whole number from -143 to 143\n"},
        {"--tail 0 x.mid", 2, "render_midi: --tail takes a whole number from 1 to 65535\n"},
        {"--loud x.mid", 2, "render_midi: unknown option --loud\n"},
        {"a.mid b.mid", 2, "render_midi: one MIDI file at a time\n"},
    };
    // The path setting is read before the file, as the command line is.
    const int forced = run_command("RENDER_MATH=avx9 " + program + " x.mid > '" + (dir / "out").string() + "' 2> '" +
                                   (dir / "err").string() + "'");
    EXPECT_EQ(forced, 2);
    EXPECT_EQ(slurp(dir / "out"), "");
    EXPECT_EQ(slurp(dir / "err").rfind("render_midi: RENDER_MATH=avx9: no such path; set RENDER_MATH to one of ", 0),
              0u);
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

TEST_F(RenderMidi, AFailedWriteSaysWhy) {
    EXPECT_EQ(run_command(program + " '" + song + "' > /dev/full 2> '" + (dir / "err").string() + "'"), 1);
    EXPECT_EQ(slurp(dir / "err"), song_summary + "render_midi: write error: No space left on device\n");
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
