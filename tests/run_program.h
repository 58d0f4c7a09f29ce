// Running a built program from a test: its exit status, the files it wrote,
// read back whole, and what it writes onto a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Runs a shell command line and returns the program's exit status, or -1 if
// it did not exit normally.
inline int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole content of a file, as bytes.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How a program ended, and what it wrote on its two streams.
struct CapturedRun {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Runs the shell command line `command` with its standard output and error
// redirected to the files out and err in `dir`, and reads both back.
inline CapturedRun run_capturing(const std::string& command, const std::filesystem::path& dir) {
    CapturedRun run;
    run.status = run_command(command + " > '" + (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'");
    run.out = slurp(dir / "out");
    run.err = slurp(dir / "err");
    return run;
}

// What a program wrote onto a terminal, and how it ended.
struct TerminalRun {
    int status = -1;          // exit status, or -1 if it did not exit normally
    std::string on_terminal;  // every byte it wrote to its standard output
};

// Runs the shell command line `command` with its standard output on a new
// pseudo-terminal (standard error and input as the command line says) and
// collects what reaches the terminal until the program ends.
inline TerminalRun run_on_terminal(const std::string& command) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return run;
    }
    const std::string slave_name = ptsname(master);
    const pid_t child = fork();
    if (child == 0) {
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || dup2(slave, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(slave);
        close(master);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Read while the program runs, so that a program pouring bytes onto the
    // terminal never blocks on a full one; stop once it has ended and the
    // terminal holds nothing more.
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, ended ? 0 : 50) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                run.on_terminal.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
        }
        if (ended) {
            break;
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A program started from a test: its process, and the read end of the pipe
// its standard output goes into (-1 when that is a file).
struct StartedProgram {
    pid_t child = -1;
    int read_end = -1;
};

// Starts `program` with `args`, its standard output into the file
// `out_path` or, when that is empty, into a pipe; standard error into the
// file `err_path`. In the child, `before_exec()` runs last before the
// program does (to leave a signal pending, or to limit its memory); child
// is -1 when nothing could be started.
template <class BeforeExec>
StartedProgram start_program(const std::string& program, std::vector<std::string> args, const std::string& out_path,
                             const std::string& err_path, BeforeExec&& before_exec) {
    StartedProgram started;
    int pipe_ends[2] = {-1, -1};
    if (out_path.empty() && pipe(pipe_ends) != 0) {
        return started;
    }
    started.child = fork();
    if (started.child == 0) {
        const int out = out_path.empty() ? pipe_ends[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(127);
        }
        if (out_path.empty()) {
            close(pipe_ends[0]);
        }
        if (!before_exec()) {
            _exit(127);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (out_path.empty()) {
        close(pipe_ends[1]);
        started.read_end = pipe_ends[0];
    }
    return started;
}

// Reads a started program's pipe to its end (nothing when it has none),
// then waits for it: its exit status, or -1 if it did not exit normally.
inline int finish_program(const StartedProgram& started, std::string& out) {
    if (started.read_end >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(started.read_end, buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        }
        close(started.read_end);
    }
    int status = 0;
    if (started.child < 0 || waitpid(started.child, &status, 0) != started.child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a program run with a signal pending ended, and what it wrote.
struct SignalledRun {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;  // its standard output, when that was a pipe
};

// Runs `program` with `args` and `signal` already pending, blocked, when it
// starts: a program that catches the signal and lets it through gets it at
// once, before it writes a byte. Standard output goes to the file `out_path`
// or, when that is empty, into a pipe read to its end; standard error to
// `err_path`.
inline SignalledRun run_with_pending_signal(const std::string& program, std::vector<std::string> args, int signal,
                                            const std::string& out_path, const std::string& err_path) {
    SignalledRun run;
    const StartedProgram started = start_program(program, std::move(args), out_path, err_path, [signal] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, signal);
        return sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0 && kill(getpid(), signal) == 0;
    });
    run.status = finish_program(started, run.out);
    return run;
}

// Runs `program` with `args`, standard output into the file `out_path` or,
// when that is empty, into a pipe nobody reads until the signal is sent;
// standard error into `err_path`. Once `ready(read_end)` holds (read_end
// is the pipe's, or -1), or after `patience` seconds, sends `signal`, then
// reads the pipe to its end. `stopped_ready` tells whether it held.
struct StoppedRun {
    int status = -1;
    std::string out;
    bool stopped_ready = false;
};
template <class Ready>
StoppedRun run_and_stop(const std::string& program, std::vector<std::string> args, int signal,
                        const std::string& out_path, const std::string& err_path, Ready&& ready,
                        double patience = 60.0) {
    StoppedRun run;
    const StartedProgram started = start_program(program, std::move(args), out_path, err_path, [] { return true; });
    if (started.child < 0) {
        return run;
    }
    constexpr int POLL_MS = 2;
    for (int waited = 0; waited < patience * 1000; waited += POLL_MS) {
        if (ready(started.read_end)) {
            run.stopped_ready = true;
            break;
        }
        if (waitpid(started.child, nullptr, WNOHANG) == started.child) {
            if (started.read_end >= 0) close(started.read_end);
            return run;  // it ended first
        }
        usleep(POLL_MS * 1000);
    }
    kill(started.child, signal);
    run.status = finish_program(started, run.out);
    return run;
}
