// The command line of the MIDI programs: what parses and how, each way it
// is refused, and --help on every program that takes arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "midi/command_line.h"
#include "midi/messages.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Parses `args` with the program's own --wav and --output FILE; returns the
// error, or "" with the results in the other arguments.
std::string parse(std::vector<std::string> args, midi::CommandLine& line, bool& wav, std::string& output) {
    wav = false;
    output.clear();
    const std::vector<midi::OptionSpec> own = {
        {"--wav", "", "", [&wav](const std::string&) { wav = true; }},
        {"--output", "FILE", "", [&output](const std::string& v) { output = v; }},
    };
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    try {
        line = midi::parse_command_line(static_cast<int>(argv.size()), argv.data(), own);
    } catch (const midi::UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(CommandLine, ParsesTheOptionsTheFileAndTheEndOfOptions) {
    midi::CommandLine line;
    bool wav = false;
    std::string output;
    ASSERT_EQ(parse({"--shift", "-24", "--tail", "007", "--percussion", "--fold-octaves", "--cut", "--wav", "--output",
                     "o.cpp", "x.mid"},
                    line, wav, output),
              "");
    EXPECT_EQ(line.options.shift, -24);
    EXPECT_EQ(line.options.tail, 7);
    EXPECT_TRUE(line.options.keep_percussion && line.options.fold_octaves && line.options.cut && wav);
    EXPECT_EQ(output, "o.cpp");
    EXPECT_EQ(line.input, "x.mid");
    EXPECT_FALSE(line.help);

    // After "--", a name that starts with '-' is the file.
    ASSERT_EQ(parse({"--cut", "--", "-x"}, line, wav, output), "");
    EXPECT_EQ(line.input, "-x");
    EXPECT_TRUE(line.options.cut);
    ASSERT_EQ(parse({"-"}, line, wav, output), "");
    EXPECT_EQ(line.input, "-");

    // --help, before "--", asks for help whatever else is given.
    ASSERT_EQ(parse({"--loud", "--help"}, line, wav, output), "");
    EXPECT_TRUE(line.help);
    ASSERT_EQ(parse({"--", "--help"}, line, wav, output), "");
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.input, "--help");
}

// A name is shown as it is when it prints, and otherwise as the shell
// quotes it, so that no line breaks and no escape sequence gets through.
TEST(Messages, NamesThatDoNotPrintAreShownAsTheShellQuotesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"piece.mid", "piece.mid"},
        {"my piece (2).mid", "my piece (2).mid"},
        {"caf\xC3\xA9.mid", "caf\xC3\xA9.mid"},  // valid UTF-8 prints
        {"a\nb.mid", "'a'$'\\n''b.mid'"},
        {"\033[31mred", "''$'\\033''[31mred'"},
        {"it's\tx", "'it'\\''s'$'\\t''x'"},
        {"\x7F", "''$'\\177'"},
        {"bad\xFF", "'bad'$'\\377'"},
        {"csi\xC2\x9B"
         "2J",
         "'csi'$'\\302\\233''2J'"},  // a C1 control, U+009B
        {"over\xC0\xAFlong", "'over'$'\\300\\257''long'"},
        {"cut\xE2\x82", "'cut'$'\\342\\202'"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(midi::shown_name(name), shown) << shown;
    }
    const midi::Warning warning{"what", 3, true};
    EXPECT_EQ(midi::warning_line("p", "a\nb", warning), "p: 'a'$'\\n''b': warning: what (at byte 3)");
    EXPECT_EQ(midi::error_line("p", "a\rb", midi::Error("why")), "p: 'a'$'\\r''b': why");
}

TEST(CommandLine, RefusesEachKindOfBadLine) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no MIDI file given (\"-\" reads standard input)"},
        {{"a.mid", "b.mid"}, "one MIDI file at a time"},
        {{""}, "an empty file name: name a MIDI file, or \"-\" for standard input"},
        {{"--loud", "x.mid"}, "unknown option --loud"},
        {{"-x"}, "unknown option -x"},
        {{"--lo\033ud", "x.mid"}, "unknown option '--lo'$'\\033''ud'"},
        {{"--shift", "1\n", "x.mid"}, "--shift takes a whole number from -143 to 143, not '1'$'\\n'"},
        {{"--shift"}, "--shift takes a whole number from -143 to 143"},
        {{"--shift", " 5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \" 5\""},
        {{"--shift", "+5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"+5\""},
        {{"--shift", "1.5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"1.5\""},
        {{"--shift", "0x10", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"0x10\""},
        {{"--shift", "-", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"-\""},
        {{"--shift", "144", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"144\""},
        {{"--shift", "99999999999999999999", "x.mid"},
         "--shift takes a whole number from -143 to 143, not \"99999999999999999999\""},
        {{"--tail", "0", "x.mid"}, "--tail takes a whole number from 1 to 65535, not \"0\""},
        {{"--tail", "5", "--tail", "6", "x.mid"}, "--tail given twice: give each option once"},
        {{"--cut", "--cut", "x.mid"}, "--cut given twice: give each option once"},
        {{"--wav", "x.mid", "--wav"}, "--wav given twice: give each option once"},
    };
    for (const Case& c : cases) {
        midi::CommandLine line;
        bool wav = false;
        std::string output;
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(parse(c.args, line, wav, output), c.error) << shown;
    }
}

// Every program that takes arguments answers --help with its usage and
// options on standard output, and exit status 0.
TEST(CommandLine, EveryProgramAnswersHelp) {
    const fs::path dir = make_scratch_folder("command-line");
    struct Case {
        std::string program;
        std::vector<std::string> shown;  // in its text
    };
    const Case cases[] = {
        {RENDER_MIDI, {"usage: render_midi [--shift N]", "--wav", "--cut", "--help", "Exit status"}},
        {MIDI_TO_SONG, {"usage: midi_to_song [--shift N]", "--output FILE", "--tail TICKS", "--help", "Exit status"}},
        {WRITE_SONG_MIDI, {"usage: write_song_midi OUT.mid [FORMAT [NOTE_TRACKS]]", "FORMAT", "NOTE_TRACKS"}},
    };
    for (const Case& c : cases) {
        const CapturedRun run = run_capturing(c.program + " --help", dir);
        EXPECT_EQ(run.status, 0) << c.program;
        const std::string& text = run.out;
        EXPECT_EQ(text.rfind("usage: ", 0), 0u) << text;
        for (const std::string& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.program << ": " << s;
        EXPECT_EQ(run.err, "") << c.program;
    }
    fs::remove_all(dir);
}

}  // namespace
