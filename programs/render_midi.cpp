// render_midi: plays a Standard MIDI File on the oscillator bank and writes
// it to standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a
// second, or as a WAVE file of the same bytes. `render_midi --help` shows
// its options.
//
// The file is converted as programs/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte, but on a song clock of 32 bits: a piece longer than the song
// tables' 172 s plays whole, the same bytes as --cut up to its first note
// past that limit. "-" reads standard input; a gzip-compressed file is
// decompressed first. With none of --gain, --normalize, --expressive and
// --in-tune, the bytes are those of the synthesizer as it is built in.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary, a line for what each choice did (the notes that cut off a
// sounding one, the gain --normalize chose, what --expressive did) and, at
// the end, the number of clipped samples, if any, with the gain that would
// have avoided them. RENDER_MATH=scalar|sse4|avx2|avx512 forces the path of
// the sustain stage's exp and sin, as for `render`; every path writes the
// same bytes, the expressive bank's included.
//
// Exits 0 once every byte has been written; 2 for a bad command line or a
// RENDER_MATH naming no path this machine offers; 1 when
// standard output is a terminal (writing nothing), for a file that cannot be
// read or played, or after a failed write; 128 + the signal when SIGINT or
// SIGTERM stops the write. A write stopped early is one line saying how many
// samples were written; a WAV file's header is then rewritten to them where
// the output allows it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/performance.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/performance.h"
#include "midi/reader.h"
#include "synth/expressive_bank.h"
#include "synth/sustain_paths.h"

namespace {

const char* const PROGRAM = "render_midi";
const char* const ABOUT =
    "Plays a Standard MIDI File (format 0 or 1, bare, in an RMID wrapper or gzip-compressed) on the\n"
    "16-oscillator synthesizer and writes it to standard output: raw unsigned 8-bit mono samples at\n"
    "31250 a second, or a WAVE file of the same bytes. \"-\" reads standard input.";
const char* const AFTER =
    "With none of --gain, --normalize, --expressive and --in-tune, the synthesizer plays as it is built\n"
    "in. A piece of any length plays whole; --cut still stops it at 172 s.\n"
    "Standard error: the file's warnings, a summary of what was played and dropped, what each choice\n"
    "did, and the number of clipped samples with the --gain that avoids them. Exit status: 0 when\n"
    "every byte was written; 1 when the file cannot be read or played, standard output is a terminal,\n"
    "or a write failed; 2 for a bad command line; 128 + the signal when SIGINT or SIGTERM stopped it.\n";

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) { stop_signal = signal; }

// SIGINT and SIGTERM stop the write between two samples, so that what was
// written can be told and marked; a signal ignored when the program started
// stays ignored, and one blocked is let through.
void catch_stop_signals() {
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);  // no SA_RESTART: a blocked write returns
        sigaddset(&caught, signal);
    }
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

// The program's own choices, beside the converter's options.
struct Choices {
    driver::OutputFormat format = driver::OutputFormat::raw;
    bool gain_given = false;
    double gain_db = 0.0;
    bool normalize = false;
    bool expressive = false;
    int voices = 0;  // 0: not given
    bool in_tune = false;
};

std::vector<midi::OptionSpec> own_options(Choices& c) {
    const double most = driver::MAX_GAIN_DB;
    return {
        {"--wav", "", "write a WAVE file: a 44-byte header, then the same bytes",
         [&c](const std::string&) { c.format = driver::OutputFormat::wav; }},
        {"--gain", "DB", "scale the mix by DB decibels before the byte format (0 changes no byte)",
         [&c, most](const std::string& v) {
             c.gain_given = true;
             c.gain_db = midi::decimal_value("--gain", v, -most, most, "decibels");
         }},
        {"--normalize", "", "take the largest gain, in hundredths of a dB, at which no sample clips",
         [&c](const std::string&) { c.normalize = true; }},
        {"--expressive", "",
         "play as written: note-offs, velocities, the pedal, pitch bends; a free voice first",
         [&c](const std::string&) { c.expressive = true; }},
        {"--voices", "N",
         "the voices of --expressive, 1 to " + std::to_string(synth::MAX_VOICES) + " (default " +
             std::to_string(synth::OSC_COUNT) + ")",
         [&c](const std::string& v) { c.voices = midi::integer_value("--voices", v, 1, synth::MAX_VOICES); }},
        {"--in-tune", "", "sound every note at its written pitch (A = 440 Hz), not 39.1 cents sharp",
         [&c](const std::string&) { c.in_tune = true; }},
    };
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

// The line for a write that stopped early, and the exit status.
int report_partial(const driver::SongWrite& result, driver::OutputFormat format) {
    const std::string cause = result.signal == SIGINT    ? "stopped by SIGINT"
                              : result.signal == SIGTERM ? "stopped by SIGTERM"
                                                         : std::string("write error: ") + std::strerror(result.error);
    std::string state;
    if (format == driver::OutputFormat::wav) {
        state = result.header_rewritten
                    ? "the WAV header rewritten to say so"
                    : "the stream is incomplete, though its WAV header says " + std::to_string(result.samples_total);
    } else {
        state = "the stream is incomplete";
    }
    std::fprintf(stderr, "%s: %s: %u of %u samples written; %s\n", PROGRAM, cause.c_str(), result.samples_written,
                 result.samples_total, state.c_str());
    return result.signal != 0 ? 128 + result.signal : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Choices choices;
    const std::vector<midi::OptionSpec> own = own_options(choices);
    midi::CommandLine line;
    try {
        line = midi::parse_command_line(argc, argv, own);
        check_choices(choices);
    } catch (const midi::UsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s\n", PROGRAM, e.what(), midi::usage_line(PROGRAM, own).c_str());
        return 2;
    }
    if (line.help) {
        const std::string help = midi::help_text(PROGRAM, ABOUT, own, AFTER);
        return std::fputs(help.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    const synth::PathRequest math = synth::path_from_environment();
    if (!math.ok) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, math.error.c_str());
        return 2;
    }
    synth::use_path(math.path);
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (driver::stdout_is_terminal()) {
        std::fprintf(stderr, "%s\n", driver::terminal_refusal(PROGRAM).c_str());
        return 1;
    }

    midi::Options options = line.options;
    options.long_clock = true;
    if (choices.expressive) {
        options.expression = true;
        options.voices = choices.voices != 0 ? choices.voices : synth::OSC_COUNT;
    }
    midi::Conversion song;
    std::vector<driver::Cue> cues;
    std::vector<midi::Warning> warnings;
    const std::string input = midi::input_name(line.input);
    const auto print_warnings = [&] {
        for (const midi::Warning& w : warnings) {
            std::fprintf(stderr, "%s: %s: warning: %s\n", PROGRAM, input.c_str(), midi::describe(w).c_str());
        }
    };
    try {
        midi::ParsedFile file;
        song = midi::load_song(line.input, options, warnings, choices.expressive ? &file : nullptr);
        if (choices.expressive) {
            cues = midi::perform(file, song);
        }
    } catch (const midi::Error& e) {
        print_warnings();
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, input.c_str(), midi::describe(e).c_str());
        return 1;
    }
    print_warnings();
    std::fprintf(stderr, "%s: %s\n", PROGRAM, midi::summary(song).c_str());

    // The tables and the voices are complete before the first sample: the
    // render itself allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    if (choices.in_tune) {
        bank.tune(synth::IN_TUNE_FREQUENCY);
    }
    std::uint64_t stolen = 0;
    synth::ExpressiveCounts counts;
    // Plays the piece from its start into `sink`; as often as asked, the
    // same each time.
    const auto play = [&](auto&& sink) {
        if (choices.expressive) {
            synth::ExpressiveBank voices(bank, options.voices, bank.wavetable_frequency);
            const bool played = driver::perform(cues, voices, sink);
            counts = voices.counts();
            return played;
        }
        bank.reset();
        driver::LongDriver driver(song.song(), bank);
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
        std::fprintf(stderr, "%s: --normalize chose --gain %s dB, the largest at which no sample clips\n", PROGRAM,
                     gain_text(gain_db).c_str());
    }
    catch_stop_signals();
    const driver::SongWrite result =
        driver::write_mixes_fd(STDOUT_FILENO, choices.format, static_cast<std::uint32_t>(driver::song_samples(song.song())),
                               driver::gain_factor(gain_db), play, &stop_signal);
    if (!result.complete) {
        return report_partial(result, choices.format);
    }
    if (choices.expressive) {
        std::fprintf(stderr,
                     "%s: --expressive: %d voices, at most %llu sounding; %s stolen while sounding, %s cut short; "
                     "%s released, %llu held by the pedal; %s followed\n",
                     PROGRAM, options.voices, static_cast<unsigned long long>(counts.peak_voices),
                     midi::plural(counts.stolen_sounding, "note", "notes").c_str(),
                     midi::plural(counts.stolen_releasing, "release", "releases").c_str(),
                     midi::plural(counts.releases, "note-off", "note-offs").c_str(),
                     static_cast<unsigned long long>(counts.pedal_held),
                     midi::plural(counts.bends, "pitch bend", "pitch bends").c_str());
    } else if (stolen > 0) {
        std::fprintf(stderr, "%s: %s the oscillator of a note still sounding (--expressive takes a free one first)\n",
                     PROGRAM, midi::plural(stolen, "note took", "notes took").c_str());
    }
    if (result.clipped > 0) {
        std::fprintf(stderr, "%s: %s clipped: --gain %s (or --normalize) would have avoided it\n", PROGRAM,
                     midi::plural(result.clipped, "sample", "samples").c_str(),
                     gain_text(driver::clip_free_gain_db(result.highest, result.lowest)).c_str());
    }
    return 0;
}
