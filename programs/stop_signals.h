// How the programs take SIGHUP, SIGINT and SIGTERM. Those that read or
// write files end every stop with a line saying what it stopped and exit
// status 128 + the signal: while one reads, converts or prepares, the
// handler ends it at once, after removing the temporary file it names and
// writing the line the program has set for that stage; while a write or
// play loop runs, the handler only records the signal, and the loop stops
// at it and says how far it got. play_live's loop, which only a stop ends,
// takes it the second way throughout.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/output_file.h"

namespace stop {

// The signal that stopped the program, 0 while none has.
inline volatile std::sig_atomic_t caught = 0;

// The name the line starts with; what follows "stopped by SIGNAL" while the
// handler ends the program itself (null while a write loop stops it); a
// file to remove first (null for none).
inline std::atomic<const char*> program{""};
inline std::atomic<const char*> ending{nullptr};
inline std::atomic<const char*> removed{nullptr};

// The signals caught.
inline constexpr int SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

inline const char* signal_name(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

inline void write_text(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t wrote = ::write(STDERR_FILENO, text, left);
        if (wrote <= 0) return;
        text += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

// Only what may run in a signal handler: write(2), unlink(2), _exit(2).
extern "C" inline void on_signal(int signal) {
    caught = signal;
    const char* line = ending.load();
    if (line == nullptr) return;
    if (const char* file = removed.load()) ::unlink(file);
    write_text(program.load());
    write_text(": stopped by ");
    write_text(signal_name(signal));
    write_text(line);
    write_text("\n");
    ::_exit(128 + signal);
}

// Catches the signals for `name`'s line; a signal ignored when the program
// started stays ignored (as under nohup), and one blocked is let through.
// No SA_RESTART: a blocked write returns, for the loop to stop. Each
// handler holds the others off while it runs.
inline void catch_signals(const char* name) {
    program = name;
    sigset_t all;
    sigemptyset(&all);
    for (const int signal : SIGNALS) sigaddset(&all, signal);
    for (const int signal : SIGNALS) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = on_signal;
        action.sa_mask = all;
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
}

// Holds the signals off while it lives: around making a temporary file and
// naming it for removal, or renaming it into place.
class Held {
public:
    Held() {
        sigset_t all;
        sigemptyset(&all);
        for (const int signal : SIGNALS) sigaddset(&all, signal);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~Held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t before_;
};

// From here, a stop ends the program at once with "stopped by SIGNAL" and
// `line`, such as " while reading a.mid; nothing written", removing `file`
// first if given (the caller keeps it while it is named).
inline void end_at_once(std::string line, const char* file = nullptr) {
    static std::string kept;
    const Held held;  // a signal waits until the new line is whole
    kept = std::move(line);
    removed = file;
    ending = kept.c_str();
    if (caught != 0) {
        on_signal(caught);  // one came while stops were only recorded: it ends the program now
    }
}
// From here, a stop is only recorded in `caught`.
inline void record_only() {
    ending = nullptr;
    removed = nullptr;
}

// Writes the `size` bytes at `data` to `path` as the shell's `>` would
// (driver::OutputFile; `inputs` are the files read). A stop meanwhile ends
// the program with its line, the temporary file removed and the old file
// left as it was. Throws driver::OutputError.
inline void write_whole(const std::string& path, const std::vector<std::string>& inputs, const void* data,
                        std::size_t size) {
    std::unique_ptr<driver::OutputFile> file;
    try {
        {
            const Held held;  // a stop once the temporary file is made removes it
            file = std::make_unique<driver::OutputFile>(path, inputs);
            const bool in_place = file->temporary().empty();
            end_at_once(" while writing " + path + "; " + (in_place ? "it is incomplete" : "it is left as it was"),
                        in_place ? nullptr : file->temporary().c_str());
        }
        file->write(data, size);
        const Held held;
        file->commit();
        record_only();  // written whole
    } catch (const driver::OutputError&) {
        record_only();  // before the temporary file goes, with its name
        throw;
    }
}

}  // namespace stop
