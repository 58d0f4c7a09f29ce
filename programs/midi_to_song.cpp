// Writes the song source (both song tables and their length) for a Standard
// MIDI File, so that the program can be built with another piece:
//
//   midi_to_song [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//                [--cut] [--output FILE] [--] PIECE.mid|-
//
// (`midi_to_song --help` shows the options.)
// Every note-on of velocity above 0 becomes an event at the song tick
// nearest its time, moved by --shift semitones (default -12: the synthesizer
// sounds each note an octave up, so the piece sounds as written). Channel 10,
// percussion, is dropped unless --percussion is given. A note that falls
// outside 0 to 131 is an error unless --fold-octaves moves it by octaves. The
// end marker follows the last note by --tail ticks (default 240, at least 1);
// a piece too long for the song clock is an error unless --cut drops its
// notes past the last tick that leaves the tail. Of a tick with more than 16
// notes, 16 are kept (see midi/convert.h). "-" reads standard input; a
// gzip-compressed file is decompressed first.
//
// The source goes to standard output, or to FILE as the shell's `>` would
// write it (see driver/output_file.h), and only once the whole conversion
// has succeeded; warnings about the file, then a one-line summary, go to
// standard error. Bad input, an output that cannot be written and a failed
// write are one line on standard error and exit status 1; a bad command line
// exits with 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/output_file.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "programs/read_command_line.h"
#include "programs/source_writer.h"

namespace {

const char* const PROGRAM = "midi_to_song";
const char* const ABOUT =
    "Converts a Standard MIDI File (format 0 or 1, bare, in an RMID wrapper or gzip-compressed) into\n"
    "the C++ source of the song tables, for building render with it (cmake -DSONG_MIDI=...).\n"
    "\"-\" reads standard input.";
const char* const AFTER =
    "The source goes to standard output, or to --output FILE, once the whole conversion has succeeded;\n"
    "a file is written beside its target and renamed into place, a device or FIFO written through.\n"
    "Standard error: the file's warnings and a summary of what was converted and dropped.\n"
    "Exit status: 0 when the source was written whole; 1 when the file cannot be read or converted or\n"
    "the output cannot be written; 2 for a bad command line.\n";

// The command line for the generated file's first line, with anything that
// could end or continue a comment line (controls, backslashes) replaced.
std::string command_line(int argc, char** argv) {
    std::string line = std::string("programs/") + PROGRAM;
    for (int i = 1; i < argc; ++i) {
        line += ' ';
        for (const char* c = argv[i]; *c != '\0'; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            line += (u < 0x20 || u >= 0x7F || u == '\\') ? '?' : *c;
        }
    }
    return line;
}

// The song source of `song`, whole.
std::string song_source(const std::string& tool, const midi::Conversion& song) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&text, &size);
    if (memory == nullptr) {
        std::perror(PROGRAM);
        std::exit(1);
    }
    SourceWriter writer(tool, "data/song.h", memory);
    writer.song(song.times, song.pitches);
    const bool written = writer.finish();
    if (std::fclose(memory) != 0 || !written) {
        std::perror(PROGRAM);
        std::exit(1);
    }
    std::string source(text, size);
    std::free(text);
    return source;
}

// An output error: a file or stream and the system's reason.
int fail(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "%s\n", midi::error_line(PROGRAM, file, midi::Error(problem)).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    const std::vector<midi::OptionSpec> own = {
        {"--output", "FILE", "write the source to FILE instead of standard output",
         [&output](const std::string& value) {
             if (value.empty()) {
                 throw midi::UsageError("--output takes a file name, not an empty one");
             }
             output = value;
         }},
    };
    midi::CommandLine line;
    if (const int status = read_command_line(argc, argv, PROGRAM, ABOUT, AFTER, own, line, [] {}); status >= 0) {
        return status;
    }

    midi::Conversion song;
    const auto load = [&](std::vector<midi::Warning>& warnings) {
        song = midi::load_song(line.input, line.options, warnings);
    };
    const auto say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (!midi::read_telling(PROGRAM, midi::input_name(line.input), load, say)) {
        return 1;
    }

    // Nothing is written before the conversion has succeeded.
    const std::string source = song_source(command_line(argc, argv), song);
    if (output.empty()) {
        try {
            driver::write_all(STDOUT_FILENO, source.data(), source.size());
        } catch (const driver::OutputError& e) {
            return fail("standard output", e.what());
        }
    } else {
        try {
            driver::OutputFile file(output, line.input);
            file.write(source.data(), source.size());
            file.commit();
        } catch (const driver::OutputError& e) {
            return fail(output, e.what());
        }
    }
    say(midi::summary_line(PROGRAM, song));
    return 0;
}
