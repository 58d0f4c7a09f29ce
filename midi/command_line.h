// What the programs that read MIDI files share on their command lines: the
// converter's options, and loading the file named, or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/convert.h"

namespace midi {

// A bad command line: what is wrong with it.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// The converter's options as a usage line shows them.
inline constexpr const char* OPTIONS_USAGE = "[--shift N] [--percussion] [--fold-octaves] [--tail TICKS] [--cut]";

// If argv[i] is one of the converter's options, stores it in `options`,
// with its value, argv[i + 1], for --shift and --tail, and returns how many
// arguments it took; returns 0 when argv[i] is none of them. Throws
// UsageError for a missing or bad value.
int take_option(int argc, char** argv, int i, Options& options);

// The command line of a program that converts or plays one MIDI file.
struct CommandLine {
    Options options;
    std::string input;  // the file, or STANDARD_INPUT
};

// Reads a command line of the converter's options, one file and the
// program's own options, which `own(i)` takes: it returns how many arguments
// from argv[i] on it took, 0 when argv[i] is none of its own, and may throw
// UsageError. Throws UsageError for an unknown option, a missing or bad
// value, no file or more than one.
CommandLine parse_command_line(int argc, char** argv, const std::function<int(int i)>& own);

// Says on standard error, as `program`, what is wrong with its command line
// and how the line goes, the program's own options shown by `own_usage`,
// and exits with status 2.
[[noreturn]] void exit_with_usage(const char* program, const char* own_usage, const std::string& problem);

// Files larger than this are refused before they are read whole.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{64} << 20;

// The argument naming standard input, and how messages name it.
inline constexpr const char* STANDARD_INPUT = "-";
std::string input_name(const std::string& path);

// The whole file at `path`, or standard input for "-". Throws Error, with no
// offset, when it cannot be had: the system's reason, a directory, or more
// than MAX_FILE_BYTES.
std::vector<std::uint8_t> load(const std::string& path);

// Loads, reads and converts the file `input` names; each warning about the
// file goes to standard error as "<program>: <file>: warning: ...". Throws
// Error when the file cannot be had, read or converted.
// The file as read is kept in `parsed` if given.
Conversion load_song(const char* program, const std::string& input, const Options& options,
                     ParsedFile* parsed = nullptr);

}  // namespace midi
