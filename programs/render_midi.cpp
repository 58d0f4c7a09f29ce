// render_midi: plays a Standard MIDI File on the oscillator bank and writes
// it to standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a
// second, or as a WAVE file of the same bytes:
//
//   render_midi [--shift N] [--percussion] [--fold-octaves] [--tail TICKS]
//               [--cut] [--wav] [--gain DB | --normalize] [--expressive
//               [--voices N]] [--in-tune] PIECE.mid|-
//
// The file is converted as programs/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte, on a song clock of 32 bits: a piece longer than the song
// tables' 172 s plays whole, the same bytes as --cut up to its first note
// past that limit. "-" reads standard input. With none of the options after
// --wav, the bytes are those of the synthesizer as it is built in:
//   --gain DB     scales the mix by DB decibels before the byte format
//   --normalize   takes the largest gain, in hundredths of a dB, at which no
//                 sample clips (the piece is rendered twice)
//   --expressive  plays it as written: note-offs, velocities, the sustain
//                 pedal and pitch bends, a free voice before a sounding one
//   --voices N    the expressive bank's voices, 16 unless given
//   --in-tune     every note at its written pitch (A = 440 Hz), not 39.1
//                 cents sharp
//
// Standard error carries the file's warnings, the conversion's one-line
// summary, a line for what each option did and, at the end, the number of
// clipped samples, if any, with the gain that would have avoided them.
// RENDER_MATH=scalar|sse4|avx2 forces the path of the sustain stage's exp and
// sin, as for `render`; every path writes the same bytes.
//
// Exits 0 once every byte has been written; 2 for a bad command line or a
// RENDER_MATH naming no path this machine offers; 1 when
// standard output is a terminal (writing nothing), for a file that cannot be
// read or played, or after a failed write.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/performance.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/performance.h"
#include "midi/reader.h"
#include "synth/expressive_bank.h"
#include "synth/sustain_paths.h"

namespace {

const char* const kProgram = "render_midi";
const char* const OWN_USAGE = "[--wav] [--gain DB | --normalize] [--expressive [--voices N]] [--in-tune]";

// The program's own options, beside the converter's.
struct Choices {
    driver::OutputFormat format = driver::OutputFormat::raw;
    bool gain_given = false;
    double gain_db = 0.0;
    bool normalize = false;
    bool expressive = false;
    int voices = 0;  // 0: not given
    bool in_tune = false;
};

double decibels(const char* text) {
    char* end = nullptr;
    errno = 0;
    const double value = text == nullptr ? 0.0 : std::strtod(text, &end);
    if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0 || !(std::abs(value) <= driver::MAX_GAIN_DB)) {
        char message[100];
        std::snprintf(message, sizeof message, "--gain takes decibels from %.0f to %.0f, such as -3 or 2.5",
                      -driver::MAX_GAIN_DB, driver::MAX_GAIN_DB);
        throw midi::UsageError(message);
    }
    return value;
}

int voice_count(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = text == nullptr ? 0 : std::strtol(text, &end, 10);
    if (text == nullptr || *text == '\0' || *end != '\0' || errno != 0 || value < 1 || value > synth::MAX_VOICES) {
        throw midi::UsageError("--voices takes a whole number from 1 to " + std::to_string(synth::MAX_VOICES));
    }
    return static_cast<int>(value);
}

// Takes argv[i] if it is one of the program's own options.
int take_own(int argc, char** argv, int i, Choices& c) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--wav") {
        c.format = driver::OutputFormat::wav;
        return 1;
    }
    if (arg == "--gain") {
        c.gain_given = true;
        c.gain_db = decibels(value);
        return 2;
    }
    if (arg == "--normalize") {
        c.normalize = true;
        return 1;
    }
    if (arg == "--expressive") {
        c.expressive = true;
        return 1;
    }
    if (arg == "--voices") {
        c.voices = voice_count(value);
        return 2;
    }
    if (arg == "--in-tune") {
        c.in_tune = true;
        return 1;
    }
    return 0;
}

void check_choices(const Choices& c) {
    if (c.gain_given && c.normalize) {
        throw midi::UsageError("--gain and --normalize both set the gain: give one of them");
    }
    if (c.voices != 0 && !c.expressive) {
        throw midi::UsageError("--voices sets the voices of --expressive: add --expressive, or leave --voices out");
    }
}

std::string gain_text(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    return std::string(text) == "-0.00" ? "0.00" : text;
}

}  // namespace

int main(int argc, char** argv) {
    Choices choices;
    midi::CommandLine line;
    try {
        line = midi::parse_command_line(argc, argv, [&](int i) { return take_own(argc, argv, i, choices); });
        check_choices(choices);
    } catch (const midi::UsageError& e) {
        midi::exit_with_usage(kProgram, OWN_USAGE, e.what());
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

    midi::Options options = line.options;
    options.long_clock = true;
    if (choices.expressive) {
        options.expression = true;
        options.voices = choices.voices != 0 ? choices.voices : synth::OSC_COUNT;
    }
    midi::ParsedFile file;
    midi::Conversion song;
    std::vector<driver::Cue> cues;
    try {
        song = midi::load_song(kProgram, line.input, options, choices.expressive ? &file : nullptr);
        if (choices.expressive) {
            cues = midi::perform(file, song);
            file = midi::ParsedFile();
        }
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
    if (choices.in_tune) {
        bank.tune(synth::IN_TUNE_FREQUENCY);
    }
    const driver::LongSong tables{song.times.data(), song.pitches.data(), static_cast<std::uint32_t>(song.times.size())};
    std::uint64_t stolen = 0;
    synth::ExpressiveCounts counts;
    // Plays the piece from its start into `sink`, as often as asked.
    const auto play = [&](auto&& sink) {
        if (choices.expressive) {
            synth::ExpressiveBank voices(bank, options.voices, bank.wavetable_frequency);
            const bool played = driver::perform(cues, voices, sink);
            counts = voices.counts();
            return played;
        }
        bank.reset();
        driver::LongDriver driver(tables, bank);
        const bool played = driver::play(driver, sink);
        stolen = driver.stolen;
        return played;
    };

    double gain_db = choices.gain_db;
    if (choices.normalize) {
        double highest = 0.0;
        double lowest = 0.0;
        play([&](double mix) {
            highest = mix > highest ? mix : highest;
            lowest = mix < lowest ? mix : lowest;
            return true;
        });
        gain_db = driver::clip_free_gain_db(highest, lowest);
        std::fprintf(stderr, "%s: --normalize chose --gain %s dB, the largest at which no sample clips\n", kProgram,
                     gain_text(gain_db).c_str());
    }
    driver::MixReport report;
    if (!driver::write_mixes(stdout, choices.format, driver::song_samples(tables), driver::gain_factor(gain_db), play,
                             report)) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
    }
    if (choices.expressive) {
        std::fprintf(stderr,
                     "%s: --expressive: %d voices, at most %llu sounding; %llu notes stolen while sounding, %llu "
                     "releases cut short; %llu note-offs released, %llu held by the pedal; %llu pitch bends "
                     "followed\n",
                     kProgram, options.voices, static_cast<unsigned long long>(counts.peak_voices),
                     static_cast<unsigned long long>(counts.stolen_sounding),
                     static_cast<unsigned long long>(counts.stolen_releasing),
                     static_cast<unsigned long long>(counts.releases), static_cast<unsigned long long>(counts.pedal_held),
                     static_cast<unsigned long long>(counts.bends));
    } else if (stolen > 0) {
        std::fprintf(stderr,
                     "%s: %llu note%s took the oscillator of a note still sounding (--expressive takes a free one "
                     "first)\n",
                     kProgram, static_cast<unsigned long long>(stolen), stolen == 1 ? "" : "s");
    }
    if (report.clipped > 0) {
        std::fprintf(stderr, "%s: %llu sample%s clipped: --gain %s (or --normalize) would have avoided it\n",
                     kProgram, static_cast<unsigned long long>(report.clipped), report.clipped == 1 ? "" : "s",
                     gain_text(driver::clip_free_gain_db(report.highest, report.lowest)).c_str());
    }
    return 0;
}
