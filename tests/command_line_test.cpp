// The command line of the programs: what parses and how, each way it is
// refused, the help text every program's texts make, what every program
// answers to -h, --help and --version, write_song_midi's arguments, and
// the bash completion made from the same tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/command_line.h"
#include "midi/messages.h"
#include "programs/program_texts.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// What a command line of the converter's options, --wav, -o/--output FILE
// and -q/--quiet gave, or the error.
struct Parsed {
    std::string error;
    midi::CommandLine line;
    bool wav = false;
    midi::OutputChoices output;
    std::vector<std::string> argv_after;  // argv once parsed
};

// Files played in turn, as render_midi takes them.
midi::Operand several_files() {
    midi::Operand files;
    files.shown = midi::FILES;
    files.several = true;
    return files;
}

Parsed parse(std::vector<std::string> args, const midi::Operand& operand = several_files()) {
    Parsed parsed;
    std::vector<midi::OptionSpec> own = {
        {"--wav", "", "", [&parsed](const std::string&) { parsed.wav = true; }},
        {"--voices", "N", "", [](const std::string&) {}},
    };
    for (const midi::OptionSpec& spec : midi::output_options(parsed.output)) own.push_back(spec);
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    try {
        parsed.line = midi::parse_command_line(static_cast<int>(argv.size()), argv.data(), own, operand);
    } catch (const midi::UsageError& e) {
        parsed.error = e.what();
    }
    for (const char* a : argv) parsed.argv_after.emplace_back(a);
    return parsed;
}

std::string shown(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += "'" + a + "' ";
    return text;
}

TEST(CommandLine, ParsesOptionsInEveryFormGetoptLongTakes) {
    const std::vector<std::string> args = {"a.mid", "--shift", "-24",   "--tail=007", "--perc", "--fold-octaves",
                                           "--cut", "-qo",     "o.raw", "--wav",      "b.mid"};
    const Parsed p = parse(args);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.line.options.shift, -24);
    EXPECT_EQ(p.line.options.tail, 7);
    EXPECT_TRUE(p.line.options.keep_percussion && p.line.options.fold_octaves && p.line.options.cut && p.wav);
    EXPECT_TRUE(p.output.quiet);
    EXPECT_EQ(p.output.output, "o.raw");
    EXPECT_EQ(p.line.inputs, (std::vector<std::string>{"a.mid", "b.mid"})) << "options and files in any order";
    EXPECT_EQ(p.line.input, "a.mid");
    EXPECT_FALSE(p.line.help || p.line.version);
    std::vector<std::string> before = args;
    before.insert(before.begin(), "program");
    EXPECT_EQ(p.argv_after, before) << "argv is left as it was";

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> inputs;
        std::string output;
    };
    const Case cases[] = {
        // After "--", a name that starts with '-' is a file.
        {{"--cut", "--", "-x", "--wav"}, {"-x", "--wav"}, ""},
        {{"-"}, {"-"}, ""},
        {{"--output=-", "x.mid"}, {"x.mid"}, ""},  // standard output
        {{"-o", "-", "x.mid"}, {"x.mid"}, ""},
        {{"-oout.raw", "x.mid"}, {"x.mid"}, "out.raw"},
        {{"--output", "--wav", "x.mid"}, {"x.mid"}, "--wav"},  // a value is taken whatever it looks like
    };
    for (const Case& c : cases) {
        const Parsed q = parse(c.args);
        ASSERT_EQ(q.error, "") << shown(c.args);
        EXPECT_EQ(q.line.inputs, c.inputs) << shown(c.args);
        EXPECT_EQ(q.output.output, c.output) << shown(c.args);
    }
    EXPECT_EQ(parse({"--gain=-3", "x.mid"}).error, "unknown option --gain") << "not an option of this table";
}

// -h, --help and --version, before "--", win over anything else the line
// holds; after it they are files.
TEST(CommandLine, HelpAndVersionWinOverAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        bool help;
        bool version;
    };
    const Case cases[] = {
        {{"--loud", "--help"}, true, false},
        {{"--tail", "0", "-h"}, true, false},
        {{"--version", "--cut", "--cut"}, false, true},
        {{"--vers"}, false, true},
        {{"-h", "--version"}, true, true},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, "") << shown(c.args);
        EXPECT_EQ(p.line.help, c.help) << shown(c.args);
        EXPECT_EQ(p.line.version, c.version) << shown(c.args);
    }
    const Parsed after = parse({"--", "--help", "-h"});
    EXPECT_FALSE(after.line.help);
    EXPECT_EQ(after.line.inputs, (std::vector<std::string>{"--help", "-h"}));
}

// A program may take no file, or let one of its options stand for the
// files; the usage and the help then show what it takes.
TEST(CommandLine, TakesWhatTheProgramTakesBesidesItsOptions) {
    midi::Operand none;
    none.shown.clear();
    midi::Operand instead = several_files();
    instead.instead = "--wav";
    const Parsed bare = parse({"--cut"}, none);
    EXPECT_EQ(bare.error, "");
    EXPECT_TRUE(bare.line.inputs.empty() && bare.line.input.empty());
    const Parsed wav = parse({"--wa"}, instead);
    EXPECT_EQ(wav.error, "");
    EXPECT_TRUE(wav.wav && wav.line.inputs.empty());
    EXPECT_EQ(parse({"a.mid", "b.mid"}, instead).line.inputs, (std::vector<std::string>{"a.mid", "b.mid"}));

    midi::ProgramText text;
    text.name = "program";
    text.operand = none;
    text.options = {{"--wav", "", "a flag", nullptr}};
    EXPECT_EQ(midi::usage_lines(text.name, text.options, none.shown),
              (std::vector<std::string>{"usage: program [--wav]"}));
    EXPECT_EQ(midi::help_text(text).find("\n      -- "), std::string::npos) << "no \"--\" where no file is taken";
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
    midi::Operand one;
    midi::Operand none;
    none.shown.clear();
    midi::Operand instead = several_files();
    instead.instead = "--wav";
    struct Case {
        std::vector<std::string> args;
        const char* error;
        midi::Operand operand = several_files();
    };
    const Case cases[] = {
        {{}, "no MIDI file given (\"-\" reads standard input)"},
        {{"a.mid", "b.mid"}, "one MIDI file at a time", one},
        {{"a.mid"}, "no file is taken, but \"a.mid\" was given", none},
        {{"--", "-x"}, "no file is taken, but \"-x\" was given", none},
        {{"a.mid", "--wav"}, "--wav stands for the file: leave out \"a.mid\", or --wav", instead},
        {{""}, "an empty file name: name a MIDI file, or \"-\" for standard input"},
        {{"a.mid", ""}, "an empty file name: name a MIDI file, or \"-\" for standard input"},
        {{"-", "a.mid", "-"}, "standard input (\"-\") named twice: it can be read once"},
        {{"--loud", "x.mid"}, "unknown option --loud"},
        {{"--loud=3", "x.mid"}, "unknown option --loud"},
        {{"-x"}, "unknown option -x"},
        {{"--lo\033ud", "x.mid"}, "unknown option '--lo'$'\\033''ud'"},
        {{"--shift", "1\n", "x.mid"}, "--shift takes a whole number from -143 to 143, not '1'$'\\n'"},
        {{"-qx", "a.mid"}, "unknown option -x"},
        {{"--v", "x.mid"}, "--v is short for more than one option (--voices, --version): give more of its name"},
        {{"--wav=yes", "x.mid"}, "--wav takes no value"},
        {{"--shift"}, "--shift takes a whole number from -143 to 143"},
        {{"x.mid", "--shift="}, "--shift takes a whole number from -143 to 143"},
        {{"x.mid", "-o"}, "--output takes a file name, not an empty one"},
        {{"--output=", "x.mid"}, "--output takes a file name, not an empty one"},
        {{"--shift", " 5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \" 5\""},
        {{"--shift=+5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"+5\""},
        {{"--shift", "1.5", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"1.5\""},
        {{"--shift", "0x10", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"0x10\""},
        {{"--shift", "-", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"-\""},
        {{"--shift", "144", "x.mid"}, "--shift takes a whole number from -143 to 143, not \"144\""},
        {{"--shift", "99999999999999999999", "x.mid"},
         "--shift takes a whole number from -143 to 143, not \"99999999999999999999\""},
        {{"--tail", "0", "x.mid"}, "--tail takes a whole number from 1 to 65535, not \"0\""},
        {{"--tail", "5", "--tail=6", "x.mid"}, "--tail given twice: give each option once"},
        {{"--cut", "--cu", "x.mid"}, "--cut given twice: give each option once"},
        {{"-q", "x.mid", "--quiet"}, "--quiet given twice: give each option once"},
        // The first thing wrong is told.
        {{"--loud", "--tail", "0", "x.mid"}, "unknown option --loud"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.args, c.operand).error, c.error) << shown(c.args);
    }
}

TEST(CommandLine, WrapsAtSpacesWithinTheWidth) {
    EXPECT_EQ(midi::wrap("aa bb cc", 5), (std::vector<std::string>{"aa bb", "cc"}));
    EXPECT_EQ(midi::wrap("aa bb cc", 4), (std::vector<std::string>{"aa", "bb", "cc"}));
    EXPECT_EQ(midi::wrap("abcdefg h", 4), (std::vector<std::string>{"abcdefg", "h"})) << "a long word stands alone";
    EXPECT_EQ(midi::wrap("", 4), (std::vector<std::string>{""}));
}

// Each program's help text: within 80 columns, its usage first, naming
// every option of its table, and "-h", "--version" and "--" besides.
TEST(CommandLine, EveryHelpTextListsItsOptionsWithinEightyColumns) {
    for (const midi::ProgramText& program : installed_programs()) {
        if (!program.takes_arguments) continue;
        const std::string text = midi::help_text(program);
        EXPECT_EQ(text.rfind("usage: " + program.name + " ", 0), 0u) << program.name;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_LE(end - start, midi::TEXT_WIDTH) << program.name << ": " << text.substr(start, end - start);
        }
        const std::string usage = text.substr(0, text.find("\n\n"));
        for (const midi::OptionSpec& spec : program.options) {
            EXPECT_NE(text.find("--" + spec.name.substr(2) + (spec.value.empty() ? "" : " " + spec.value)),
                      std::string::npos)
                << program.name << ": " << spec.name;
            const std::string form = spec.letter != 0 ? std::string("-") + spec.letter : spec.name;
            EXPECT_NE(usage.find("[" + form), std::string::npos) << program.name << ": " << spec.name;
        }
        for (const char* listed : {"  -h, --help ", "      --version "}) {
            EXPECT_NE(text.find(listed), std::string::npos) << program.name << ": " << listed;
        }
        const bool operands = !program.operand.shown.empty();
        EXPECT_EQ(text.find("\n      -- ") != std::string::npos, operands) << program.name << ": --";
        EXPECT_EQ(usage.find(" [--] " + program.operand.shown) != std::string::npos, operands) << program.name;
    }
}

// Every program that takes arguments answers -h and --help with its help
// text, --version with its version, on standard output with exit status 0;
// onto a full disk, with a line and exit status 1.
TEST(CommandLine, EveryProgramAnswersHelpAndVersion) {
    const fs::path dir = make_scratch_folder("command-line");
    const std::vector<std::string> programs = {
        RENDER_MIDI,
        MIDI_TO_SONG,
        WRITE_SONG_MIDI,
#if RENDER_HAVE_PLAY_LIVE
        PLAY_LIVE
#endif
    };
    const std::string version = std::string(" (") + midi::package_name() + ") " + midi::package_version() + "\n";
    for (const std::string& program : programs) {
        const std::string name = fs::path(program).filename();
        for (const char* asked : {"-h", "--help", "--version"}) {
            const std::string what = name + " " + asked;
            const CapturedRun run = run_capturing(program + " " + asked, dir);
            EXPECT_EQ(run.status, 0) << what;
            EXPECT_EQ(run.err, "") << what;
            if (std::string(asked) == "--version") {
                EXPECT_EQ(run.out, name + version) << what;
            } else {
                EXPECT_EQ(run.out.rfind("usage: " + name + " ", 0), 0u) << what;
                EXPECT_NE(run.out.find("\nExit status:\n"), std::string::npos) << what;
            }
            const fs::path err = dir / "full.err";
            EXPECT_EQ(run_command(program + " " + asked + " > /dev/full 2> '" + err.string() + "'"), 1) << what;
            EXPECT_EQ(slurp(err), name + ": standard output: write error: No space left on device\n") << what;
        }
    }
    fs::remove_all(dir);
}

class WriteSongMidi : public ScratchFolderTest {};

// write_song_midi's operands: a file, then FORMAT and NOTE_TRACKS; each
// way of getting them wrong is told with the usage, and nothing written.
TEST_F(WriteSongMidi, RefusesABadLineWithItsUsage) {
    const std::string program = WRITE_SONG_MIDI;
    struct Case {
        std::string arguments;
        std::string error;
    };
    const Case cases[] = {
        {"", "no file to write given"},
        {"-", "\"-\" names no file here: the song is written to a file, never to standard output"},
        {"''", "an empty file name: name the file to write"},
        {"-x", "unknown option -x"},
        {"out.mid 2", "FORMAT takes a whole number from 0 to 1, not \"2\""},
        {"out.mid 1 17", "NOTE_TRACKS takes a whole number from 1 to 16, not \"17\""},
        {"out.mid 1 2 3", "\"3\" and what follows it are more than OUT.mid, FORMAT and NOTE_TRACKS: give at most "
                          "three arguments"},
    };
    for (const Case& c : cases) {
        const CapturedRun run = run_capturing("cd '" + dir.string() + "' && " + program + " " + c.arguments, dir);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.err,
                  "write_song_midi: " + c.error + "\nusage: write_song_midi [--] OUT.mid [FORMAT [NOTE_TRACKS]]\n")
            << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "out.mid")) << c.arguments;
    }
    // After "--", a name that starts with '-' is the file to write.
    ASSERT_EQ(run_command("cd '" + dir.string() + "' && " + program + " -- -x 0"), 0);
    EXPECT_EQ(slurp(dir / "-x").substr(0, 4), "MThd");
}

// A write that fails leaves nothing behind: neither the file nor its
// temporary name (a file size limit makes the disk full; SIGXFSZ ignored).
TEST_F(WriteSongMidi, AFullDiskLeavesNoFile) {
    const fs::path target = dir / "song.mid";
    const CapturedRun run = run_capturing(
        "trap '' XFSZ; ulimit -f 4; " + std::string(WRITE_SONG_MIDI) + " '" + target.string() + "'", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "write_song_midi: " + target.string() + ": write error: File too large\n");
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_TRUE(entry.path().filename() == "out" || entry.path().filename() == "err") << entry.path();
    }
}

// The bash completion made from a program's table offers its options, the
// files for a value that is a file (after '=' too), and nothing for a
// number or a name; files as operands only where the program takes them.
TEST(Completion, OffersTheTablesOptionsAndFiles) {
    const fs::path dir = make_scratch_folder("completion");
    write_into(dir, "piece.mid", {});
    struct Case {
        std::string program;
        std::vector<std::string> words;  // the last one being completed
        std::string offered;             // one a line
    };
    std::vector<Case> cases = {
        {"render_midi", {"--sh"}, "--shift\n"},
        {"render_midi", {"--ou"}, "--output\n"},
        {"render_midi", {"--v"}, "--voices\n--version\n"},
        {"render_midi", {"--shift", ""}, ""},
        {"render_midi", {"-o", "pie"}, "piece.mid\n"},
        {"render_midi", {"--output", "=", "pie"}, "piece.mid\n"},
        {"render_midi", {"--wav", "pie"}, "piece.mid\n"},
        {"render_midi", {"--", "--"}, ""},  // after "--" only files
        {"midi_to_song", {"--o"}, "--output\n"},
        {"midi_to_song", {"--ex"}, ""},
        {"write_song_midi", {"--"}, "--help\n--version\n--\n"},
    };
#if RENDER_HAVE_PLAY_LIVE
    // It takes no file: only its options, and a file for --record's value.
    cases.push_back({"play_live", {"--rec"}, "--record\n--record-audio\n"});
    cases.push_back({"play_live", {"--record", "pie"}, "piece.mid\n"});
    cases.push_back({"play_live", {"--connect", "pie"}, ""});
    cases.push_back({"play_live", {"pie"}, ""});
#endif
    for (const Case& c : cases) {
        std::string words = c.program;
        for (const std::string& w : c.words) words += " '" + w + "'";
        std::ofstream(dir / "complete.sh") << "source '" << MANUALS_DIR << "/completions/" << c.program
                                           << "'\nCOMP_WORDS=(" << words << ")\nCOMP_CWORD=" << c.words.size() << "\n_"
                                           << c.program << "\nprintf '%s\\n' \"${COMPREPLY[@]}\" | grep .\n";
        const CapturedRun run = run_capturing("cd '" + dir.string() + "' && bash complete.sh", dir);
        EXPECT_EQ(run.out, c.offered) << words << ": " << run.err;
    }
    fs::remove_all(dir);
}

}  // namespace
