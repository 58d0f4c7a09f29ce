// render_midi: plays a Standard MIDI File on the oscillator bank and writes
// it to standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a
// second, or as a WAVE file of the same bytes:
//
//   render_midi [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//               [--cut] [--wav] PIECE.mid|-
//
// The file is converted as tools/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte. "-" reads standard input.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary and, at the end, the number of clipped samples if there were any.
// Exits 0 once every byte has been written; 2 for a bad command line; 1 when
// standard output is a terminal (writing nothing), for a file that cannot be
// read or played, or after a failed write.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/tables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/reader.h"

namespace {

const char* const kProgram = "render_midi";

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    std::fprintf(stderr, "usage: %s %s [--wav] PIECE.mid|-\n", kProgram, midi::OPTIONS_USAGE);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    midi::Options options;
    Container container = Container::raw;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int taken = 0;
        try {
            taken = midi::take_option(argc, argv, i, options);
        } catch (const midi::UsageError& e) {
            usage(e.what());
        }
        if (taken > 0) {
            i += taken - 1;
        } else if (arg == "--wav") {
            container = Container::wav;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            usage("one MIDI file at a time");
        }
    }
    if (input.empty()) {
        usage("no MIDI file given (\"-\" reads standard input)");
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (refuse_terminal(kProgram)) {
        return 1;
    }

    const std::string name = midi::input_name(input);
    midi::Song song;
    try {
        const std::vector<std::uint8_t> bytes = midi::load(input);
        const midi::File file = midi::read(bytes.data(), bytes.size());
        for (const midi::Warning& w : file.warnings) {
            std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, name.c_str(), midi::describe(w).c_str());
        }
        song = midi::convert(file, options);
    } catch (const midi::Error& e) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), midi::describe(e).c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %s\n", kProgram, midi::summary(song).c_str());

    // The tables are complete before the first sample: the render itself
    // allocates nothing.
    static OscillatorBank bank;
    bank.start(wt_attack);
    Driver driver(::Song{song.times.data(), song.pitches.data(), static_cast<std::uint16_t>(song.times.size())},
                  bank);
    std::uint64_t clipped = 0;
    if (!write_song(driver, stdout, container, &clipped)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    if (clipped > 0) {
        std::fprintf(stderr, "%s: %llu sample%s clipped\n", kProgram, static_cast<unsigned long long>(clipped),
                     clipped == 1 ? "" : "s");
    }
    return 0;
}
