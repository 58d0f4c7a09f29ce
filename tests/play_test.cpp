// render_midi --play and --song: the bytes sent to ALSA's default device
// are those written to standard output, here through an ALSA configuration
// whose default device is a file; the built-in song plays as render plays
// it; and the refusals when there is no device, or no --play built in.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/writer.h"
#include "tests/hour_long_piece.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string program = RENDER_MIDI;

// A short piece with a held chord, a bend and a pedal, as a MIDI file.
midi::Bytes phrase() {
    midi::FileBuilder file;
    midi::TrackBuilder& t = file.add();
    t.note_on(0, 0, 60).note_on(0, 0, 64).note_on(10, 0, 67, 70);
    t.event(48, {0xE0, 0, 80}).event(0, {0xB0, 64, 127}).note_off(24, 0, 64).note_off(0, 0, 60);
    t.event(96, {0xB0, 64, 0}).note_on(48, 0, 72, 30).note_off(96, 0, 72).note_off(0, 0, 67).end();
    return file.bytes();
}

// Each test in a folder of its own, which is also the HOME whose
// .asoundrc makes ALSA's default device a file there: what it is sent,
// raw, after a null device that takes it at once.
class Play : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        card = dir / "card.raw";
        std::ofstream(dir / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                         << card.string() << "\"\n  format \"raw\"\n}\n";
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
        piece = write_into(dir, "phrase.mid", phrase()).string();
    }

    CapturedRun run(const std::string& arguments) const { return run_capturing(program + " " + arguments, dir); }

    fs::path card;
    std::string piece;
};

// Without --play, --song is the built-in song's input: render's bytes.
TEST_F(Play, TheBuiltInSongIsAnInputOfItsOwn) {
    const CapturedRun song = run("--song");
    const CapturedRun render = run_capturing(RENDER, dir);
    ASSERT_EQ(song.status, 0) << song.err;
    EXPECT_EQ(song.out.size(), 4063920u);
    EXPECT_TRUE(song.out == render.out);
    const CapturedRun both = run("--song '" + piece + "'");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--song stands for the file"), std::string::npos) << both.err;
}

#if RENDER_HAVE_ALSA

// The device is sent the very bytes of standard output, under any options.
TEST_F(Play, SendsTheDefaultDeviceTheBytesOfStandardOutput) {
    for (const std::string& options :
         std::vector<std::string>{"--song", "--song --expressive --in-tune", "--gain -3 '" + piece + "'",
                                  "--expressive --voices 2 '" + piece + "'"}) {
        SCOPED_TRACE(options);
        fs::remove(card);
        const CapturedRun written = run(options);
        const CapturedRun played = run("--play " + options);
        ASSERT_EQ(played.status, 0) << played.err;
        EXPECT_EQ(played.err, written.err);  // the same lines, and no progress line off a terminal
        const std::string sent = slurp(card);
        // A device may be sent silence after the end, to fill its last period.
        ASSERT_GE(sent.size(), written.out.size());
        EXPECT_TRUE(sent.compare(0, written.out.size(), written.out) == 0);
    }
}

// SIGINT stops the play at once, once it has begun, with the line a
// stopped write says: the samples counted are those sent to the device.
TEST_F(Play, StopsAtOnceOnSigint) {
    const std::string long_piece = write_into(dir, "hour.mid", hour_long_piece()).string();
    const std::string err = (dir / "err").string();
    const StoppedRun run = run_and_stop(program, {"--play", long_piece}, SIGINT, (dir / "out").string(), err,
                                        [this](int) {
                                            std::error_code error;
                                            return fs::file_size(card, error) > 0 && !error;
                                        });
    ASSERT_TRUE(run.stopped_ready) << slurp(err);
    EXPECT_EQ(run.status, 128 + SIGINT);
    const std::string said = slurp(err);
    const std::string stopped = "render_midi: stopped by SIGINT: ";
    const std::size_t at = said.find(stopped);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find(" of 112504082 samples written", at), std::string::npos) << said;
    EXPECT_LE(std::stoull(said.substr(at + stopped.size())), fs::file_size(card)) << said;
}

// No such device: the error says so and names the ways out; --wav and
// --device without --play are bad command lines.
TEST_F(Play, RefusesWhatItCannotPlay) {
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"--play --device nosuch --song", 1,
         "render_midi: no sound device: ALSA cannot open \"nosuch\" (No such file or directory): start PulseAudio "
         "or PipeWire"},
        {"--play --wav --song", 2, "--wav writes a file, --play plays the bytes"},
        {"--device default --song", 2, "--device names the sound card of --play"},
    };
    for (const auto& c : cases) {
        const CapturedRun refused = run(c.arguments);
        EXPECT_EQ(refused.status, c.status) << c.arguments;
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_TRUE(refused.out.empty());
    }
    EXPECT_NE(run("--play --device nosuch --song").err.find("pass --device NAME (aplay -L lists them)"),
              std::string::npos);
}

#else

TEST_F(Play, SaysPlayIsNotBuilt) {
    const CapturedRun refused = run("--play --song");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--play is not built into this render_midi: install libasound2-dev"), std::string::npos)
        << refused.err;
    GTEST_SKIP() << "render_midi --play is not built: ALSA's library (libasound2-dev) was not found at configure time";
}

#endif

}  // namespace
