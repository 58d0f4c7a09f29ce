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
// decompressed first. With none of --gain, --normalize, --expressive,
// --instruments and --in-tune, the bytes are those of the synthesizer as it
// is built in.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary, a line for what each choice did (the notes that cut off a
// sounding one, the gain --normalize chose, what --expressive did) and, at
// the end, the number of clipped samples, if any, with the gain that would
// have avoided them. Under --expressive the piece is played once before the
// first byte, to find where its last sound ends (player/player.h).
// RENDER_MATH=scalar|sse4|avx2|avx512 forces the path of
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
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "player/player.h"
#include "programs/prepare_output.h"
#include "programs/read_command_line.h"

namespace {

const char* const PROGRAM = player::RENDER_MIDI;
const char* const ABOUT =
    "Plays a Standard MIDI File (format 0 or 1, bare, in an RMID wrapper or gzip-compressed) on the\n"
    "16-oscillator synthesizer and writes it to standard output: raw unsigned 8-bit mono samples at\n"
    "31250 a second, or a WAVE file of the same bytes. \"-\" reads standard input.";
const char* const AFTER =
    "With none of --gain, --normalize, --expressive, --instruments and --in-tune, the synthesizer plays\n"
    "as it is built in. A piece of any length plays whole; --cut still stops it at 172 s. Under\n"
    "--expressive it ends once its last sound has.\n"
    "Standard error: the file's warnings, a summary of what was played and dropped, what each choice\n"
    "did, and the number of clipped samples with the --gain that avoids them. Exit status: 0 when\n"
    "every byte was written; 1 when the file cannot be read or played, standard output is a terminal,\n"
    "or a write failed; 2 for a bad command line; 128 + the signal when SIGINT or SIGTERM stopped it.\n";

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) { stop_signal = signal; }

// SIGINT and SIGTERM stop the write between two blocks, or within a write
// they cut short, so that what was written can be told and marked; a signal ignored when the program started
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

// Loads and converts the piece, printing its warnings; false, after the
// error line, when it cannot be played. `file` keeps the parsed events when
// the player needs them (--expressive).
bool load_piece(const std::string& path, const midi::Options& options, const player::Choices& choices,
                midi::Conversion& song, midi::ParsedFile& file) {
    const auto load = [&](std::vector<midi::Warning>& warnings) {
        song = midi::load_song(path, options, warnings, choices.expressive ? &file : nullptr);
    };
    const auto say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    return midi::read_telling(PROGRAM, midi::input_name(path), load, say);
}

// Prints the summary, plays the piece to standard output and says what the
// choices did; returns the exit status.
int play_piece(midi::Conversion& song, midi::ParsedFile& file, const player::Choices& choices) {
    // The tables and the voices are complete before the first sample: the
    // render itself allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    player::Player player(&file, song, choices, bank);  // places the end where the sound ends
    file = midi::ParsedFile{};                          // its cues are made
    std::fprintf(stderr, "%s\n", midi::summary_line(PROGRAM, song).c_str());
    const double gain_db = player.gain_db();
    const std::string chosen = player.normalize_line(gain_db);
    if (!chosen.empty()) {
        std::fprintf(stderr, "%s\n", chosen.c_str());
    }
    catch_stop_signals();
    const auto play = [&player](auto&& sink) { return player.play(sink); };
    const driver::SongWrite result = driver::write_mixes_fd(STDOUT_FILENO, choices.format,
                                                            static_cast<std::uint32_t>(player.samples()),
                                                            driver::gain_factor(gain_db), play, &stop_signal);
    if (!result.complete) {
        return report_partial(result, choices.format);
    }
    for (const std::string& text : player.played_lines(result.bytes)) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    player::Choices choices;
    midi::CommandLine line;
    const std::vector<midi::OptionSpec> own = player::player_options(choices);
    const auto check = [&choices, &line] { player::check_choices(choices, line.options); };
    if (const int status = read_command_line(argc, argv, PROGRAM, ABOUT, AFTER, own, line, check); status >= 0) {
        return status;
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (const int status = prepare_output(PROGRAM); status >= 0) {
        return status;
    }
    midi::Conversion song;
    midi::ParsedFile file;
    if (!load_piece(line.input, player::conversion_options_for(line.options, choices), choices, song, file)) {
        return 1;
    }
    return play_piece(song, file, choices);
}
