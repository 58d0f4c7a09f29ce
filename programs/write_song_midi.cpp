// Writes the built-in song as a Standard MIDI File that converts back to the
// same tables: a fixture for the build with another song and a seed for the
// reader's fuzzer. `write_song_midi --help` explains its arguments, which
// programs/program_texts.cpp describes.
//
//   write_song_midi [--] OUT.mid [FORMAT [NOTE_TRACKS]]
//
// OUT.mid is written as the shell's `>` would (driver/output_file.h): a
// write that fails, or a stop, leaves nothing of it behind.
#include <cstdio>
#include <string>

#include "data/song.h"
#include "driver/output_file.h"
#include "midi/command_line.h"
#include "midi/writer.h"
#include "programs/out_of_memory.h"
#include "programs/program_texts.h"
#include "programs/read_command_line.h"
#include "programs/stop_signals.h"

namespace {

const char* const PROGRAM = "write_song_midi";

// What the command line asks to write.
struct Request {
    std::string path;
    int format = 1;
    int note_tracks = 1;
};

// The request of `operands`. Throws midi::UsageError.
Request request_of(const std::vector<std::string>& operands) {
    if (operands.empty()) {
        throw midi::UsageError("no file to write given");
    }
    if (operands.size() > 3) {
        throw midi::UsageError("\"" + operands[3] + "\" and what follows it are more than OUT.mid, FORMAT and " +
                               "NOTE_TRACKS: give at most three arguments");
    }
    Request request;
    request.path = operands[0];
    if (request.path == "-") {
        throw midi::UsageError("\"-\" names no file here: the song is written to a file, never to standard output");
    }
    if (request.path.empty()) {
        throw midi::UsageError("an empty file name: name the file to write");
    }
    if (operands.size() > 1) request.format = midi::integer_value("FORMAT", operands[1], 0, 1);
    if (operands.size() > 2) request.note_tracks = midi::integer_value("NOTE_TRACKS", operands[2], 1, MAX_NOTE_TRACKS);
    return request;
}

int run(int argc, char** argv) {
    const midi::ProgramText text = write_song_midi_text();
    midi::Arguments arguments;
    Request request;
    try {
        arguments = midi::parse_arguments(argc, argv, text.options);
        if (!arguments.help && !arguments.version) {
            request = request_of(arguments.operands);
        }
    } catch (const midi::UsageError& e) {
        return usage_error(text, e);
    }
    if (const int status = answer_help(text, arguments.help, arguments.version); status >= 0) {
        return status;
    }

    stop::catch_signals(PROGRAM);
    const midi::FileBuilder song = midi::song_file(tables::times, tables::pitches, tables::event_count, request.format,
                                                   request.note_tracks);
    const midi::Bytes bytes = song.bytes();
    try {
        stop::write_whole(request.path, {}, bytes.data(), bytes.size());
    } catch (const driver::OutputError& e) {
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, request.path.c_str(), e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_telling_out_of_memory(PROGRAM, nullptr, run, argc, argv); }
