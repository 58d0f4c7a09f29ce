// Reading the command line of the programs, from a table of their options,
// and what the table also makes: the usage, the text of --help, --version.
// The MIDI programs take the converter's options and their own; every
// program takes -h/--help, --version and "--", and a value after its option
// either as the next argument or after '=' (--gain=3), as getopt_long()
// reads them. Nothing here prints or exits: problems are thrown as
// UsageError, a request for help or the version comes back as a value.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/convert.h"

namespace midi {

// A bad command line: what is wrong with it.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// One option: its long name, the name of its value (empty for a flag), a
// line of help, what it does, given its value ("" for a flag), and its
// one-letter form, if it has one ('o' for -o). `take` throws UsageError for
// a bad value.
struct OptionSpec {
    std::string name;
    std::string value;
    std::string help;
    std::function<void(const std::string& value)> take;
    char letter = 0;
};

// The value of option `name` as an integer from `low` to `high`: decimal
// digits with an optional leading '-', nothing else. Throws UsageError.
int integer_value(const std::string& name, const std::string& text, int low, int high);
// The value of option `name` as a decimal number from `low` to `high`, such
// as -3 or 2.5: digits with an optional sign and decimal point, nothing
// else. Throws UsageError naming `unit`.
double decimal_value(const std::string& name, const std::string& text, double low, double high, const char* unit);

// What a command line asks for beyond its options, whose `take`s have
// stored what they were given.
struct Arguments {
    bool help = false;     // -h or --help: show the help text, nothing else
    bool version = false;  // --version: show the version, nothing else
    std::vector<std::string> operands;
};

// Reads argv[1...] against `options` and -h/--help and --version, as
// getopt_long() does: options and operands in any order, "--" ending the
// options, a long name shortened to any prefix that names one option, and
// argv left as it was. A request for help (or the version) wins over
// anything else the line holds, a bad option included. Throws UsageError
// for an unknown or ambiguous option, a missing, unwanted or bad value, or
// an option given twice.
Arguments parse_arguments(int argc, char** argv, const std::vector<OptionSpec>& options);

// Every option a command line of the converter's options and `own` takes,
// in the order the usage line shows them: the converter's, then `own`.
std::vector<OptionSpec> option_table(Options& options, const std::vector<OptionSpec>& own);

// What a program that writes its output whole takes beside: -o/--output
// FILE, written as the shell's `>` would ("-" for standard output), and
// -q/--quiet.
struct OutputChoices {
    std::string output;  // empty: standard output
    bool quiet = false;  // say only warnings and errors
};
std::vector<OptionSpec> output_options(OutputChoices& choices);

// The operands of a MIDI program, as its usage line shows them: one file, or
// one or more played in turn.
inline constexpr const char* ONE_FILE = "PIECE.mid|-";
inline constexpr const char* FILES = "PIECE.mid|-...";

// What a program takes besides its options: one MIDI file by default, or
// one or more when `several`; nothing at all when `shown` is empty.
// `instead`, when not empty, names one of the program's own options that
// stands for the files: given, none is taken.
struct Operand {
    std::string shown = ONE_FILE;  // as the usage line shows it, after the options
    bool several = false;
    std::string instead;
};

// What the command line of a MIDI program asks for.
struct CommandLine {
    bool help = false;                // show the help text, nothing else
    bool version = false;             // show the version, nothing else
    Options options;                  // the converter's
    std::vector<std::string> inputs;  // the files, "-" for standard input; none when none is taken
    std::string input;                // the first of them, empty when none is taken
};

// Reads a command line of the converter's options, the program's own
// options `own`, and the files `operand` takes. Throws UsageError as
// parse_arguments() does, and for no file, more than one where one is
// taken, an empty file name, standard input named twice, or a file given
// where none is taken (no operand, or `operand.instead` given).
CommandLine parse_command_line(int argc, char** argv, const std::vector<OptionSpec>& own, const Operand& operand = {});

// A term and what it means, as the help text and the manual list them: an
// argument, a variable of the environment, an exit status.
struct Entry {
    std::string term;
    std::string text;
};

// What a program says of itself: the one source of its usage, its --help,
// its manual page and its shell completion. Paragraphs are single lines of
// text, wrapped where they are shown.
struct ProgramText {
    std::string name;
    std::string purpose;              // a line for the manual's NAME: lower case, no full stop
    Operand operand;                  // what it takes besides its options; `shown` alone for a program of no MIDI file
    std::vector<std::string> about;   // what it does
    std::vector<Entry> arguments;     // its operands, where they need saying
    std::vector<OptionSpec> options;  // every option but -h/--help, --version and "--"
    std::vector<std::string> after;   // what it writes where, and its limits
    std::vector<Entry> environment;
    std::vector<Entry> exit_status;
    std::vector<std::string> see_also;  // manual pages, "aplay(1)"
    bool takes_arguments = true;        // false: it ignores its arguments, --help included
};

// Every option the help text lists, in its order: the program's, then
// -h/--help, --version and, for a program that takes operands, "--".
std::vector<OptionSpec> listed_options(const ProgramText& program);

// The columns the help text and the usage fill.
inline constexpr std::size_t TEXT_WIDTH = 80;

// `text` broken at its spaces into lines of at most `width` columns (a word
// longer than that alone on its line).
std::vector<std::string> wrap(const std::string& text, std::size_t width);

// The usage, "usage: PROGRAM [--shift N] ... [--] PIECE.mid|-", wrapped to
// TEXT_WIDTH with its continuation lines under the first option; one string
// a line. Empty `operands` (a program that takes none) leave out "[--]".
std::vector<std::string> usage_lines(const std::string& program, const std::vector<OptionSpec>& options,
                                     const std::string& operands);
// How values and long names may be given, when some option takes a value:
// a sentence for the help text and the manual; empty otherwise.
std::string value_note(const ProgramText& program);
// The text --help shows, every line within TEXT_WIDTH: the usage, what the
// program does, its arguments and options, what it writes, its environment
// and its exit statuses.
std::string help_text(const ProgramText& program);

// The package the programs come in, and its version, as the build names
// them.
const char* package_name();
const char* package_version();
// What --version shows: "PROGRAM (PACKAGE) VERSION", one line, no newline.
std::string version_line(const std::string& program);

}  // namespace midi
