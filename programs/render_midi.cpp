// render_midi: plays a Standard MIDI File on the oscillator bank and writes
// it to standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a
// second, or as a WAVE file of the same bytes. `render_midi --help` shows
// its options.
//
// The file is converted as programs/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte. "-" reads standard input; a gzip-compressed file is
// decompressed first.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary and, at the end, the number of clipped samples if there were any.
// Exits 0 once every byte has been written; 2 for a bad command line; 1 when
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
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/reader.h"

namespace {

const char* const PROGRAM = "render_midi";
const char* const ABOUT =
    "Plays a Standard MIDI File (format 0 or 1, bare, in an RMID wrapper or gzip-compressed) on the\n"
    "16-oscillator synthesizer and writes it to standard output: raw unsigned 8-bit mono samples at\n"
    "31250 a second, or a WAVE file of the same bytes. \"-\" reads standard input.";
const char* const AFTER =
    "Standard error: the file's warnings, a summary of what was played and dropped, and the number\n"
    "of clipped samples. Exit status: 0 when every byte was written; 1 when the file cannot be read\n"
    "or played, standard output is a terminal, or a write failed; 2 for a bad command line;\n"
    "128 + the signal when SIGINT or SIGTERM stopped it.\n";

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
    driver::OutputFormat format = driver::OutputFormat::raw;
    const std::vector<midi::OptionSpec> own = {
        {"--wav", "", "write a WAVE file: a 44-byte header, then the same bytes",
         [&format](const std::string&) { format = driver::OutputFormat::wav; }},
    };
    midi::CommandLine line;
    try {
        line = midi::parse_command_line(argc, argv, own);
    } catch (const midi::UsageError& e) {
        std::fprintf(stderr, "%s: %s\n%s\n", PROGRAM, e.what(), midi::usage_line(PROGRAM, own).c_str());
        return 2;
    }
    if (line.help) {
        const std::string help = midi::help_text(PROGRAM, ABOUT, own, AFTER);
        return std::fputs(help.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (driver::stdout_is_terminal()) {
        std::fprintf(stderr, "%s\n", driver::terminal_refusal(PROGRAM).c_str());
        return 1;
    }

    midi::Conversion song;
    std::vector<midi::Warning> warnings;
    const std::string input = midi::input_name(line.input);
    const auto print_warnings = [&] {
        for (const midi::Warning& w : warnings) {
            std::fprintf(stderr, "%s: %s: warning: %s\n", PROGRAM, input.c_str(), midi::describe(w).c_str());
        }
    };
    try {
        song = midi::load_song(line.input, line.options, warnings);
    } catch (const midi::Error& e) {
        print_warnings();
        std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, input.c_str(), midi::describe(e).c_str());
        return 1;
    }
    print_warnings();
    std::fprintf(stderr, "%s: %s\n", PROGRAM, midi::summary(song).c_str());

    // The tables are complete before the first sample: the render itself
    // allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    driver::Driver driver(song.song(), bank);
    catch_stop_signals();
    const driver::SongWrite result = driver::write_song_fd(driver, STDOUT_FILENO, format, &stop_signal);
    if (!result.complete) {
        return report_partial(result, format);
    }
    if (result.clipped > 0) {
        std::fprintf(stderr, "%s: %s clipped\n", PROGRAM, midi::plural(result.clipped, "sample", "samples").c_str());
    }
    return 0;
}
