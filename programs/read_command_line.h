// How the MIDI programs read their command lines: a bad line is told on
// standard error with the usage (exit status 2), --help answered on standard
// output (0, or 1 if it could not be written).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "midi/command_line.h"
#include "midi/messages.h"

// Parses argv into `line` with the program's own options `own`, then runs
// `check` (which may throw midi::UsageError for choices that clash);
// `operand` says what the program takes besides its options.
// Returns the exit status when the run ends here, or -1 to go on.
template <class Check>
int read_command_line(int argc, char** argv, const char* program, const char* about, const char* after,
                      const std::vector<midi::OptionSpec>& own, midi::CommandLine& line, Check&& check,
                      const midi::Operand& operand = {}) {
    try {
        line = midi::parse_command_line(argc, argv, own, operand);
        check();
    } catch (const midi::UsageError& e) {
        for (const std::string& text : midi::usage_error_lines(program, e, own, operand)) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        return 2;
    }
    if (line.help) {
        const std::string help = midi::help_text(program, about, own, after, operand);
        return std::fputs(help.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    return -1;
}
