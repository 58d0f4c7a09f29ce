#include "midi/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace midi {

using driver::MAX_TICK;
using synth::MAX_PITCH;
using synth::OCTAVE_UP;

namespace {

int integer_value(const char* name, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = text == nullptr ? 0 : std::strtol(text, &end, 10);
    if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0 || value < low || value > high) {
        throw UsageError(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    }
    return static_cast<int>(value);
}

}  // namespace

int take_option(int argc, char** argv, int i, Options& options) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--shift") {
        // Any shift that leaves some MIDI note, 0 to 127, within the table.
        options.shift = integer_value("--shift", value, -(MAX_PITCH + OCTAVE_UP), MAX_PITCH + OCTAVE_UP);
        return 2;
    }
    if (arg == "--tail") {
        options.tail = integer_value("--tail", value, 1, MAX_TICK);
        return 2;
    }
    if (arg == "--percussion") {
        options.keep_percussion = true;
        return 1;
    }
    if (arg == "--fold-octaves") {
        options.fold_octaves = true;
        return 1;
    }
    if (arg == "--cut") {
        options.cut = true;
        return 1;
    }
    return 0;
}

CommandLine parse_command_line(int argc, char** argv, const std::function<int(int i)>& own) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int taken = take_option(argc, argv, i, line.options);
        if (taken == 0) {
            taken = own(i);
        }
        if (taken > 0) {
            i += taken - 1;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (line.input.empty()) {
            line.input = arg;
        } else {
            throw UsageError("one MIDI file at a time");
        }
    }
    if (line.input.empty()) {
        throw UsageError(std::string("no MIDI file given (\"") + STANDARD_INPUT + "\" reads standard input)");
    }
    return line;
}

void exit_with_usage(const char* program, const char* own_usage, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    std::fprintf(stderr, "usage: %s %s %s PIECE.mid|-\n", program, OPTIONS_USAGE, own_usage);
    std::exit(2);
}

std::string input_name(const std::string& path) { return path == STANDARD_INPUT ? "standard input" : path; }

std::vector<std::uint8_t> load(const std::string& path) {
    const bool standard_input = path == STANDARD_INPUT;
    std::error_code ignored;
    if (!standard_input && std::filesystem::is_directory(path, ignored)) {
        throw Error("is a directory, not a MIDI file");
    }
    std::FILE* in = standard_input ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        throw Error(std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got;
    bool too_large = false;
    while (!too_large && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        too_large = bytes.size() > MAX_FILE_BYTES;
    }
    const int reason = errno;
    const bool failed = !too_large && std::ferror(in) != 0;
    if (!standard_input) {
        std::fclose(in);
    }
    if (too_large) {
        throw Error("more than " + std::to_string(MAX_FILE_BYTES >> 20) +
                    " MiB, the most a MIDI file may hold here: not a song file");
    }
    if (failed) {
        throw Error(std::string("read error: ") + std::strerror(reason));
    }
    return bytes;
}

}  // namespace midi

namespace midi {

Song load_song(const char* program, const std::string& input, const Options& options) {
    const std::vector<std::uint8_t> bytes = load(input);
    const File file = read(bytes.data(), bytes.size());
    for (const Warning& w : file.warnings) {
        std::fprintf(stderr, "%s: %s: warning: %s\n", program, input_name(input).c_str(), describe(w).c_str());
    }
    return convert(file, options);
}

}  // namespace midi
