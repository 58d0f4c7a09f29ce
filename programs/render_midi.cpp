// render_midi: plays a Standard MIDI File on the oscillator bank and writes
// it to standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a
// second, or as a WAVE file of the same bytes:
//
//   render_midi [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//               [--cut] [--wav] PIECE.mid|-
//
// The file is converted as programs/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte. "-" reads standard input.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary and, at the end, the number of clipped samples if there were any.
// RENDER_MATH=scalar|sse4|avx2 forces the path of the sustain stage's exp and
// sin, as for `render`; every path writes the same bytes.
//
// Exits 0 once every byte has been written; 2 for a bad command line or a
// RENDER_MATH naming no path this machine offers; 1 when
// standard output is a terminal (writing nothing), for a file that cannot be
// read or played, or after a failed write.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "synth/sustain_paths.h"

namespace {

const char* const kProgram = "render_midi";

}  // namespace

int main(int argc, char** argv) {
    driver::OutputFormat format = driver::OutputFormat::raw;
    midi::CommandLine line;
    try {
        line = midi::parse_command_line(argc, argv, [&](int i) {
            if (std::string(argv[i]) != "--wav") {
                return 0;
            }
            format = driver::OutputFormat::wav;
            return 1;
        });
    } catch (const midi::UsageError& e) {
        midi::exit_with_usage(kProgram, "[--wav]", e.what());
    }
    const synth::PathRequest math = synth::path_from_environment();
    if (!math.ok) {
        std::fprintf(stderr, "%s: %s\n", kProgram, math.error.c_str());
        return 2;
    }
    synth::use_path(math.path);
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (driver::stdout_is_terminal()) {
        std::fprintf(stderr, "%s\n", driver::terminal_refusal(kProgram).c_str());
        return 1;
    }

    midi::Song song;
    try {
        song = midi::load_song(kProgram, line.input, line.options);
    } catch (const midi::Error& e) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, midi::input_name(line.input).c_str(),
                     midi::describe(e).c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %s\n", kProgram, midi::summary(song).c_str());

    // The tables are complete before the first sample: the render itself
    // allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    driver::Driver driver(driver::Song{song.times.data(), song.pitches.data(), static_cast<std::uint16_t>(song.times.size())},
                          bank);
    std::uint64_t clipped = 0;
    if (!driver::write_song(driver, stdout, format, &clipped)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    if (clipped > 0) {
        std::fprintf(stderr, "%s: %llu sample%s clipped\n", kProgram, static_cast<unsigned long long>(clipped),
                     clipped == 1 ? "" : "s");
    }
    return 0;
}
