// How the programs that play stop on SIGINT and SIGTERM: between two
// blocks, or within a write they cut short, so that what was played can be
// told and marked.
#pragma once

#include <csignal>

// The signal that stopped the play, 0 while none has.
inline volatile std::sig_atomic_t stop_signal = 0;

extern "C" inline void on_stop_signal(int signal) { stop_signal = signal; }

// From here on SIGINT and SIGTERM set stop_signal; a signal ignored when
// the program started stays ignored, and one blocked is let through. A
// write, or a wait, that one interrupts returns rather than going on.
inline void catch_stop_signals() {
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);  // no SA_RESTART: a blocked write returns
        sigaddset(&caught, signal);
    }
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}
