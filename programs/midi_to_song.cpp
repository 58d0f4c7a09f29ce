// Writes the song source (both song tables and their length) for a Standard
// MIDI File, so that the program can be built with another piece:
//
//   midi_to_song [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//                [--cut] [--output FILE] PIECE.mid|-
//
// Every note-on of velocity above 0 becomes an event at the song tick
// nearest its time, moved by --shift semitones (default -12: the synthesizer
// sounds each note an octave up, so the piece sounds as written). Channel 10,
// percussion, is dropped unless --percussion is given. A note that falls
// outside 0 to 131 is an error unless --fold-octaves moves it by octaves. The
// end marker follows the last note by --tail ticks (default 240, at least 1);
// a piece too long for the song clock is an error unless --cut drops its
// notes past the last tick that leaves the tail. Of a tick with more than 16
// notes, 16 are kept (see midi/convert.h). "-" reads standard input.
//
// The source goes to standard output, or to FILE, and only once the whole
// conversion has succeeded; warnings about the file, then a one-line
// summary, go to standard error. Bad input is one line on standard error and
// exit status 1; a bad command line exits with 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "tools/source_writer.h"

namespace {

const char* const kTool = "midi_to_song";

[[noreturn]] void fail(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "%s: %s: %s\n", kTool, file.c_str(), problem.c_str());
    std::exit(1);
}

// The command line for the generated file's first line, with anything that
// could end or continue a comment line (controls, backslashes) replaced.
std::string command_line(int argc, char** argv) {
    std::string line = std::string("programs/") + kTool;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        for (const char* c = argv[i]; *c != '\0'; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            line += (u < 0x20 || u >= 0x7F || u == '\\') ? '?' : *c;
        }
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    midi::CommandLine line;
    try {
        line = midi::parse_command_line(argc, argv, [&](int i) {
            if (std::string(argv[i]) != "--output") {
                return 0;
            }
            if (i + 1 >= argc) {
                throw midi::UsageError("--output takes a file name");
            }
            output = argv[i + 1];
            return 2;
        });
    } catch (const midi::UsageError& e) {
        midi::exit_with_usage(kTool, "[--output FILE]", e.what());
    }

    midi::Song song;
    try {
        song = midi::load_song(kTool, line.input, line.options);
    } catch (const midi::Error& e) {
        fail(midi::input_name(line.input), midi::describe(e));
    }

    // Nothing is written before the conversion has succeeded. An output file
    // is written under a temporary name and renamed when complete.
    const std::string temporary = output + ".part";
    std::FILE* out = output.empty() ? stdout : std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        fail(temporary, std::strerror(errno));
    }
    SourceWriter writer(command_line(argc, argv), "data/song.h", out);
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
    std::fprintf(stderr, "%s: %s\n", kTool, midi::summary(song).c_str());
    return 0;
}
