// How a program ends when memory runs out: a std::bad_alloc, wherever it is
// thrown, unwinds to the program's entry (removing a temporary output file
// on the way) and ends the run with a line that says so, and status 1.
#pragma once

#include <cstdio>
#include <new>

// Runs `body(argc, argv)` and returns its status; when it throws
// std::bad_alloc, writes "PROGRAM: out of memory: ..." with `remedy` (null
// for none), what this program's user can change to need less, and returns 1.
inline int run_telling_out_of_memory(const char* program, const char* remedy, int (*body)(int, char**), int argc,
                                     char** argv) {
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr,
                     "%s: out of memory: the system refused the memory this run needs; %s%sfree memory or "
                     "raise the limit on it (ulimit -v)\n",
                     program, remedy != nullptr ? remedy : "", remedy != nullptr ? ", or " : "");
        return 1;
    }
}
