// The render program as a user runs it: its streams, its length and its exit
// status, including a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "synth/sustain_paths.h"
#include "tests/opening_bytes.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string diagnostic = "sizeof_envelope_table : 46875.000000\n";
constexpr std::size_t stream_length = 4063920;  // 82 samples a tick up to tick 49560

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = make_scratch_folder("render");
        status = run_command(render + " > " + (dir / "song.raw").string() + " 2> " + (dir / "stderr").string());
        raw = slurp(dir / "song.raw");
        song.assign(raw.begin(), raw.end());
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static inline const std::string render = RENDER_BINARY;
    static inline fs::path dir;
    static inline int status = -1;
    static inline std::string raw;                 // the stream as written
    static inline std::vector<std::uint8_t> song;  // the same, as sample bytes
};

TEST_F(Program, WritesTheWholeSongAndOneLineOfDiagnostic) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slurp(dir / "stderr"), diagnostic);
    ASSERT_EQ(song.size(), stream_length);
}

TEST_F(Program, StreamOpensWithSilenceThenTheFirstNote) {
    ASSERT_EQ(song.size(), stream_length);
    EXPECT_TRUE(opens_with_the_first_note(song));
    for (std::size_t i = 0; i < song.size(); ++i) {
        ASSERT_NE(song[i], 0) << "byte " << i + 1;
    }
}

TEST_F(Program, DiagnosticPrecedesTheFirstByte) {
    const fs::path both = dir / "both";
    ASSERT_EQ(run_command(render + " > " + both.string() + " 2>&1"), 0);
    const std::string all = slurp(both);
    ASSERT_EQ(all.size(), diagnostic.size() + stream_length);
    EXPECT_EQ(all.substr(0, diagnostic.size()), diagnostic);
    EXPECT_TRUE(all.compare(diagnostic.size(), std::string::npos, raw) == 0);
}

TEST_F(Program, IgnoresItsArguments) {
    const fs::path out = dir / "help.raw";
    ASSERT_EQ(run_command(render + " --help -x song.mid > " + out.string() + " 2> /dev/null"), 0);
    EXPECT_TRUE(slurp(out) == raw);
}

// RENDER_MATH forces the sustain stage's path: each one the machine offers,
// and the empty value, write the same stream and the one line; a value that
// names no such path, or one the machine lacks, is refused before anything
// is written, naming the values that would do.
TEST_F(Program, RenderMathForcesAPathOrIsRefused) {
    std::vector<std::string> values = {"", "bogus"};
    for (const synth::MathPath path : synth::math_paths()) {
        values.push_back(synth::path_name(path));
    }
    for (const std::string& value : values) {
        const synth::PathRequest request = synth::path_from_setting(value.c_str());
        const fs::path out = dir / "forced.raw";
        const fs::path err = dir / "forced.err";
        const int exit_status = run_command("RENDER_MATH=" + value + " " + render + " > " + out.string() + " 2> " +
                                            err.string());
        if (request.ok) {
            EXPECT_EQ(exit_status, 0) << value;
            EXPECT_TRUE(slurp(out) == raw) << value;
            EXPECT_EQ(slurp(err), diagnostic) << value;
        } else {
            EXPECT_EQ(exit_status, 2) << value;
            EXPECT_EQ(slurp(out), "") << value;
            EXPECT_EQ(slurp(err), "render: " + request.error + "\n") << value;
            EXPECT_EQ(slurp(err).rfind("render: RENDER_MATH=" + value + ": ", 0), 0u) << value;
        }
    }
}

// A reader that stops early ends the run as it ends any filter: no message.
TEST_F(Program, APipeClosedEarlyEndsQuietly) {
    const fs::path out = dir / "head.raw";
    const fs::path err = dir / "head.err";
    ASSERT_EQ(run_command(render + " 2> " + err.string() + " | head -c 100 > " + out.string()), 0);
    EXPECT_TRUE(slurp(out) == raw.substr(0, 100));
    EXPECT_EQ(slurp(err), diagnostic);
}

// Binary bytes on a terminal can be taken as control codes: the program
// writes nothing there and says how to redirect it.
TEST_F(Program, RefusesToWriteOntoATerminal) {
    const fs::path err = dir / "terminal.err";
    const TerminalRun run = run_on_terminal(render + " 2> " + err.string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.on_terminal, "");
    const std::string message = slurp(err);
    EXPECT_EQ(message.rfind("render: standard output is a terminal", 0), 0u) << message;
    EXPECT_NE(message.find("(> song.raw)"), std::string::npos) << message;
    EXPECT_NE(message.find("aplay -q -t raw -f U8 -r 31250 -c 1"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

TEST_F(Program, FullDiskIsAFailure) {
    const fs::path err = dir / "full.err";
    EXPECT_EQ(run_command(render + " > /dev/full 2> " + err.string()), 1);
    EXPECT_EQ(slurp(err), diagnostic + "render: write error: No space left on device\n");
}

}  // namespace
