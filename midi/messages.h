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

// A name (of a file, or given on the command line) as the lines show it:
// as it is when every byte of it prints, otherwise in the shell's quoting,
// as `ls` shows it, each run of bytes that do not print as $'...' with C
// escapes (\n, \t, \033, \377) and the rest in single quotes:
// "a\nb.mid" is 'a'$'\n''b.mid'. A line then stays one line, no escape
// sequence reaches the terminal, and the shell takes the name back as it
// is. Valid UTF-8 prints, but for the C1 controls.
std::string shown_name(const std::string& name);

// "PROGRAM: INPUT: warning: what the reader accepted (at byte N)", INPUT
// as shown_name() shows it, as in the lines below.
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
