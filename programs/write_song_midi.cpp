// Writes the built-in song as a Standard MIDI File that converts back to the
// same tables: a fixture for the build with another song and a seed for the
// reader's fuzzer.
//
//   write_song_midi OUT.mid [FORMAT [NOTE_TRACKS]]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "data/song.h"
#include "midi/writer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        // A name that starts with '-' is taken for a mistyped option, not a file to write.
        std::fprintf(stderr, "usage: write_song_midi OUT.mid [FORMAT [NOTE_TRACKS]]\n");
        return 2;
    }
    const int format = argc > 2 ? std::atoi(argv[2]) : 1;
    const int note_tracks = argc > 3 ? std::atoi(argv[3]) : 1;
    if ((format != 0 && format != 1) || note_tracks < 1 || note_tracks > 16) {
        std::fprintf(stderr, "write_song_midi: format 0 or 1, 1 to 16 note tracks\n");
        return 2;
    }
    if (!midi_writer::save(argv[1], midi_writer::song_file(tables::times, tables::pitches, tables::event_count, format, note_tracks).bytes())) {
        std::fprintf(stderr, "write_song_midi: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
