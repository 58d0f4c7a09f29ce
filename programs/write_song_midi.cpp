// Writes the built-in song as a Standard MIDI File that converts back to the
// same tables: a fixture for the build with another song and a seed for the
// reader's fuzzer. `write_song_midi --help` explains its arguments.
//
//   write_song_midi OUT.mid [FORMAT [NOTE_TRACKS]]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/song.h"
#include "midi/command_line.h"
#include "midi/writer.h"

namespace {

const char* const PROGRAM = "write_song_midi";
const char* const USAGE = "usage: write_song_midi OUT.mid [FORMAT [NOTE_TRACKS]]";
const char* const HELP =
    "\n\n"
    "Writes the built-in song to OUT.mid as a Standard MIDI File that midi_to_song and render_midi\n"
    "convert back to the same tables: one file tick a song tick, each note let go 30 ticks later.\n"
    "\n"
    "  FORMAT       0: one track holds everything; 1 (the default): a tempo track, then the notes\n"
    "  NOTE_TRACKS  with FORMAT 1, the number of tracks the notes are dealt over in turn, 1 to 16\n"
    "               (default 1)\n"
    "\n"
    "Exit status: 0 when the file was written; 1 when it could not be; 2 for a bad command line.\n";
constexpr int MAX_NOTE_TRACKS = 16;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        return std::printf("%s%s", USAGE, HELP) > 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    int format = 1;
    int note_tracks = 1;
    try {
        // A name that starts with '-' is taken for a mistyped option, not a file to write.
        if (argc < 2 || argc > 4 || argv[1][0] == '-' || argv[1][0] == '\0') {
            throw midi::UsageError(argc < 2 ? "no file to write given"
                                            : "name one file to write, then FORMAT and NOTE_TRACKS");
        }
        if (argc > 2) format = midi::integer_value("FORMAT", argv[2], 0, 1);
        if (argc > 3) note_tracks = midi::integer_value("NOTE_TRACKS", argv[3], 1, MAX_NOTE_TRACKS);
    } catch (const midi::UsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s (--help explains them)\n", PROGRAM, e.what(), USAGE);
        return 2;
    }
    const midi::FileBuilder file = midi::song_file(tables::times, tables::pitches, tables::event_count, format,
                                                   note_tracks);
    if (!midi::save(argv[1], file.bytes())) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
