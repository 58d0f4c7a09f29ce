// How the programs read their command lines: a bad line is told on standard
// error with the usage (exit status 2); -h/--help and --version are
// answered on standard output (0, or 1 with the reason if it could not be
// written).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/output_file.h"
#include "midi/command_line.h"

// Writes `text` whole to standard output; false, after the error line, when
// that failed.
inline bool print_out(const std::string& program, const std::string& text) {
    try {
        driver::write_all(STDOUT_FILENO, text.data(), text.size());
        return true;
    } catch (const driver::OutputError& e) {
        std::fprintf(stderr, "%s: standard output: %s\n", program.c_str(), e.what());
        return false;
    }
}

// The exit status of a command line that asks for help or the version, once
// answered; -1 when it asks for neither.
inline int answer_help(const midi::ProgramText& program, bool help, bool version) {
    if (!help && !version) {
        return -1;
    }
    const std::string text = help ? midi::help_text(program) : midi::version_line(program.name) + "\n";
    return print_out(program.name, text) ? 0 : 1;
}

// Tells a bad command line: what is wrong, then the usage. Returns 2, its
// exit status.
inline int usage_error(const midi::ProgramText& program, const midi::UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", program.name.c_str(), error.what());
    for (const std::string& line : midi::usage_lines(program.name, program.options, program.operand.shown)) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 2;
}

// Parses a MIDI program's argv into `line` with the program's own options
// `own` and what it takes besides (`program.operand`), then runs `check`
// (which may throw midi::UsageError for choices that clash). Returns the
// exit status when the run ends here, or -1 to go on.
template <class Check>
int read_command_line(int argc, char** argv, const midi::ProgramText& program, const std::vector<midi::OptionSpec>& own,
                      midi::CommandLine& line, Check&& check) {
    try {
        line = midi::parse_command_line(argc, argv, own, program.operand);
        if (!line.help && !line.version) {
            check();
        }
    } catch (const midi::UsageError& e) {
        return usage_error(program, e);
    }
    return answer_help(program, line.help, line.version);
}
