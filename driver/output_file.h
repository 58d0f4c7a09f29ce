// Writing a program's output to a named file as the shell's `>` does, with
// the safety of a rename where that is safe, and to a file descriptor with
// the system's reason for any failure.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace driver {

// Why an output cannot be written: the system's reason, or what the target
// is instead of a file to write.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& what) : std::runtime_error(what) {}
};

// Writes all of [data, data + size) to `fd`, retrying interrupted and short
// writes. Throws OutputError "write error: <reason>".
void write_all(int fd, const void* data, std::size_t size);

// A file named on the command line, written as `>` would write it:
//   - a regular file, or a new name, is written under a temporary name
//     beside it and renamed into place when complete, keeping the old
//     file's mode, owner and group; where no file can be made beside it,
//     the old file's owner or group cannot be given to it, or the file has
//     other hard links, it is written in place, as `>` writes it;
//   - a symbolic link is followed, and its target written so;
//   - a device, FIFO or other file that is not regular is written through
//     in place;
//   - a directory, an input file itself (same device and inode), and a
//     target that cannot be written are refused, before anything is made.
class OutputFile {
public:
    // Checks and opens `path`; `inputs` are the files the program reads,
    // "-" for standard input. Throws OutputError.
    OutputFile(const std::string& path, const std::vector<std::string>& inputs);
    ~OutputFile();  // removes the temporary file of an output never committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    void write(const void* data, std::size_t size) { write_all(fd_, data, size); }
    // The temporary name the output is written under until commit(), or
    // empty when it is written in place.
    const std::string& temporary() const { return temporary_; }
    // Completes the output: closes it and renames it into place. Throws
    // OutputError.
    void commit();

private:
    std::string target_;     // the file written, symbolic links followed
    std::string temporary_;  // its temporary name, or empty when written in place
    int fd_ = -1;
};

}  // namespace driver
