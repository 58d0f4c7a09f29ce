// What the programs that write audio to standard output do before they
// play: take the sustain stage's math path, and refuse a terminal.
#pragma once

#include <cstdio>

#include "driver/output.h"
#include "synth/sustain_paths.h"

// Takes the math path RENDER_MATH names (exit status 2, with the reason,
// when it names none this machine offers) and, when the audio goes to
// standard output, refuses a terminal there (exit status 1, with the
// refusal); returns the exit status when the run ends here, or -1 to go on.
// Both lines start with `program`.
inline int prepare_output(const char* program, bool to_stdout = true) {
    const synth::PathRequest math = synth::path_from_environment();
    if (!math.ok) {
        std::fprintf(stderr, "%s: %s\n", program, math.error.c_str());
        return 2;
    }
    synth::use_path(math.path);
    if (to_stdout && driver::stdout_is_terminal()) {
        std::fprintf(stderr, "%s\n", driver::terminal_refusal(program).c_str());
        return 1;
    }
    return -1;
}
