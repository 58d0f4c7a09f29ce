// Reading the command line of a program that converts or plays one MIDI
// file: the converter's options and the program's own, from a table, and
// the usage text. Nothing here prints or exits: problems are thrown as
// UsageError, a request for help comes back as a value.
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

// One option: its name, the name of its value (empty for a flag), a line of
// help, and what it does, given its value ("" for a flag). `take` throws
// UsageError for a bad value.
struct OptionSpec {
    std::string name;
    std::string value;
    std::string help;
    std::function<void(const std::string& value)> take;
};

// The value of option `name` as an integer from `low` to `high`: decimal
// digits with an optional leading '-', nothing else. Throws UsageError.
int integer_value(const std::string& name, const std::string& text, int low, int high);
// The value of option `name` as a decimal number from `low` to `high`, such
// as -3 or 2.5: digits with an optional sign and decimal point, nothing
// else. Throws UsageError naming `unit`.
double decimal_value(const std::string& name, const std::string& text, double low, double high, const char* unit);

// Every option a command line of the converter's options and `own` takes,
// in the order the usage line shows them: the converter's, then `own`.
std::vector<OptionSpec> option_table(Options& options, const std::vector<OptionSpec>& own);

// What a program takes besides its options: a MIDI file by default; or,
// when `shown` is empty, nothing at all. `instead`, when not empty, names
// one of the program's own options that stands for the file: given, no
// file is taken.
struct Operand {
    std::string shown = "PIECE.mid|-";  // as the usage line shows it
    std::string instead;
};

// What a command line asks for.
struct CommandLine {
    bool help = false;  // --help was given: show the usage text, nothing else
    Options options;    // the converter's
    std::string input;  // the file, or "-" for standard input; empty when none is taken
};

// Reads a command line of the converter's options, the program's own
// options `own`, and one file. "--" ends the options; "--help" before it
// asks for help, whatever else is given. Throws UsageError for an unknown
// option, a missing or bad value, an option given twice, an empty file name,
// no file or more than one; under `operand`, for a file given where none
// is taken.
CommandLine parse_command_line(int argc, char** argv, const std::vector<OptionSpec>& own, const Operand& operand = {});

// The usage line for a bad command line: "usage: PROGRAM [--shift N] ...
// PIECE.mid|-", the operand as `operand` shows it.
std::string usage_line(const std::string& program, const std::vector<OptionSpec>& own, const Operand& operand = {});

// The text --help shows: the usage line, `about` (what the program does,
// its own lines), every option with its help, and `after` (what it writes
// and its exit statuses).
std::string help_text(const std::string& program, const std::string& about, const std::vector<OptionSpec>& own,
                      const std::string& after, const Operand& operand = {});

}  // namespace midi
