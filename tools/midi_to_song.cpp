// Writes the song source (both song tables and their length) for a Standard
// MIDI File, so that the program can be built with another piece:
//
//   midi_to_song [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//                [--output FILE] PIECE.mid
//
// Every note-on of velocity above 0 becomes an event at the song tick
// nearest its time, moved by --shift semitones (default -12: the synthesizer
// sounds each note an octave up, so the piece sounds as written). Channel 10,
// percussion, is dropped unless --percussion is given. A note that falls
// outside 0 to 131 is an error unless --fold-octaves moves it by octaves. The
// end marker follows the last note by --tail ticks (default 240, at least 1).
//
// The source goes to standard output, or to FILE, and only once the whole
// conversion has succeeded; a one-line summary goes to standard error. Bad
// input is one line on standard error and exit status 1; a bad command line
// exits with 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "midi/import.h"
#include "tools/source_writer.h"

namespace {

const char* const kTool = "midi_to_song";
// Files larger than this are refused before they are read whole.
constexpr long kMaxFileBytes = 64L << 20;

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", kTool, problem.c_str());
    std::fprintf(stderr,
                 "usage: %s [--shift N] [--percussion] [--fold-octaves] [--tail TICKS] [--output FILE] PIECE.mid\n",
                 kTool);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "%s: %s: %s\n", kTool, file.c_str(), problem.c_str());
    std::exit(1);
}

int integer_option(const char* name, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = text == nullptr ? 0 : std::strtol(text, &end, 10);
    if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0 || value < low || value > high) {
        usage(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high));
    }
    return static_cast<int>(value);
}

// The command line for the generated file's first line, with anything that
// could end or continue a comment line (controls, backslashes) replaced.
std::string command_line(int argc, char** argv) {
    std::string line = std::string("tools/") + kTool;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        for (const char* c = argv[i]; *c != '\0'; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            line += (u < 0x20 || u >= 0x7F || u == '\\') ? '?' : *c;
        }
    }
    return line;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        fail(path, std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > static_cast<std::size_t>(kMaxFileBytes)) {
            fail(path, "larger than 64 MiB: not a song file");
        }
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        fail(path, "read error");
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    midi::Options options;
    std::string input;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--shift") {
            options.shift = integer_option("--shift", value, -143, 143);
            ++i;
        } else if (arg == "--tail") {
            options.tail = integer_option("--tail", value, 1, MAX_TICK);
            ++i;
        } else if (arg == "--output") {
            if (value == nullptr) usage("--output takes a file name");
            output = value;
            ++i;
        } else if (arg == "--percussion") {
            options.keep_percussion = true;
        } else if (arg == "--fold-octaves") {
            options.fold_octaves = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            usage("one MIDI file at a time");
        }
    }
    if (input.empty()) {
        usage("no MIDI file given");
    }

    const std::vector<std::uint8_t> bytes = read_file(input);
    midi::Song song;
    try {
        song = midi::convert(midi::read(bytes.data(), bytes.size()), options);
    } catch (const midi::Error& e) {
        fail(input, e.has_offset ? std::string(e.what()) + " at byte " + std::to_string(e.offset) : e.what());
    }

    // Nothing is written before the conversion has succeeded. An output file
    // is written under a temporary name and renamed when complete.
    const std::string temporary = output + ".part";
    std::FILE* out = output.empty() ? stdout : std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        fail(temporary, std::strerror(errno));
    }
    SourceWriter writer(command_line(argc, argv), out);
    writer.song(song.times, song.pitches);
    bool written = writer.finish();
    if (!output.empty()) {
        written = std::fclose(out) == 0 && written && std::rename(temporary.c_str(), output.c_str()) == 0;
        if (!written) {
            std::remove(temporary.c_str());
        }
    }
    if (!written) {
        fail(output.empty() ? "standard output" : output, "write error");
    }
    std::fprintf(stderr, "%s: %zu notes, %.1f s; dropped %zu (channel 10, percussion); moved by octaves %zu\n",
                 kTool, song.notes, song.seconds, song.percussion_dropped, song.folded);
    return 0;
}
