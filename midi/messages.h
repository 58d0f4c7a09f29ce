// The lines a program that reads a MIDI file writes on standard error, as
// strings, each without its newline: its warnings, its refusals, its
// summary and a bad command line, all starting with the program's name.
// The web page shows the same lines, made here.
#pragma once

#include <string>
#include <vector>

#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/reader.h"

namespace midi {

// "PROGRAM: INPUT: warning: what the reader accepted (at byte N)".
std::string warning_line(const std::string& program, const std::string& input, const Warning& warning);
// "PROGRAM: INPUT: why the file cannot be had, read or played at byte N".
std::string error_line(const std::string& program, const std::string& input, const Error& error);
// Runs `read(warnings)`, which appends a file's warnings to the list it is
// handed and throws Error when the file cannot be had, read or converted,
// then hands `say` the lines of what it found: one for each warning, then,
// if it threw, the error's. Returns false when it threw.
template <class Read, class Say>
bool read_telling(const std::string& program, const std::string& input, Read&& read, Say&& say) {
    std::vector<Warning> warnings;
    bool read_whole = true;
    std::string refusal;
    try {
        read(warnings);
    } catch (const Error& e) {
        read_whole = false;
        refusal = error_line(program, input, e);
    }
    for (const Warning& w : warnings) {
        say(warning_line(program, input, w));
    }
    if (!read_whole) {
        say(refusal);
    }
    return read_whole;
}
// "PROGRAM: what the conversion made and left out" (summary()).
std::string summary_line(const std::string& program, const Conversion& song);
// A bad command line: "PROGRAM: what is wrong", then the usage lines of a
// MIDI program of the options `own` that takes `operand`.
std::vector<std::string> usage_error_lines(const std::string& program, const UsageError& error,
                                           const std::vector<OptionSpec>& own, const Operand& operand = {});

}  // namespace midi
