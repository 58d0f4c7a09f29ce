// Running a built program from a test: its exit status, the files it wrote,
// read back whole, and what it writes onto a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// What a program wrote onto a terminal, and how it ended.
struct TerminalRun {
    int status = -1;         // exit status, or -1 if it did not exit normally
    std::string on_terminal; // every byte it wrote to its standard output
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
