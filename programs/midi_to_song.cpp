// Writes the song source (both song tables and their length) for a Standard
// MIDI File, so that the program can be built with another piece:
//
//   midi_to_song [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//                [--cut] [-o FILE] [-q] [--] PIECE.mid|-
//
// (`midi_to_song --help` shows the options; programs/program_texts.cpp
// holds its texts.)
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
// standard error (-q leaves only the warnings). Bad input, an output that
// cannot be written and a failed write are one line on standard error and
// exit status 1; a bad command line exits with 2; SIGHUP, SIGINT or SIGTERM
// at any stage 128 + the signal after a line, the output file's temporary
// name removed.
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
#include "programs/out_of_memory.h"
#include "programs/program_texts.h"
#include "programs/read_command_line.h"
#include "programs/source_writer.h"
#include "programs/stop_signals.h"

namespace {

const char* const PROGRAM = "midi_to_song";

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

int run(int argc, char** argv) {
    midi::OutputChoices output;
    const std::vector<midi::OptionSpec> own = midi::output_options(output);
    midi::CommandLine line;
    if (const int status = read_command_line(argc, argv, midi_to_song_text(), own, line, [] {}); status >= 0) {
        return status;
    }
    stop::catch_signals(PROGRAM);
    const std::string input = midi::input_name(line.input);
    stop::end_at_once(" while reading " + input + "; nothing written");

    midi::Conversion song;
    const auto load = [&](std::vector<midi::Warning>& warnings) {
        song = midi::load_song(line.input, line.options, warnings);
    };
    const auto say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (!midi::read_telling(PROGRAM, input, load, say)) {
        return 1;
    }

    // Nothing is written before the conversion has succeeded.
    const std::string source = song_source(command_line(argc, argv), song);
    if (output.output.empty()) {
        stop::end_at_once(" while writing standard output; the source is incomplete");
        try {
            driver::write_all(STDOUT_FILENO, source.data(), source.size());
        } catch (const driver::OutputError& e) {
            return fail("standard output", e.what());
        }
    } else {
        try {
            stop::write_whole(output.output, line.inputs, source.data(), source.size());
        } catch (const driver::OutputError& e) {
            return fail(output.output, e.what());
        }
    }
    stop::record_only();
    if (!output.quiet) {
        say(midi::summary_line(PROGRAM, song));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return run_telling_out_of_memory(PROGRAM, "convert a shorter piece", run, argc, argv);
}
