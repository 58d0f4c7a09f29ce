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
// have avoided them. RENDER_MATH=scalar|sse4|avx2|avx512|poly forces the path of
// the sustain stage's exp and sin, as for `render`; every path writes the
// same bytes, the expressive bank's included.
//
// --play sends the same bytes to the sound card through ALSA in place of
// standard output, with a progress line when standard error is a terminal;
// --song plays the built-in song, the piece `render` plays, in place of a
// file: as its MIDI file (write_song_midi's), so that with no other option
// the bytes are render's.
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

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/player.h"
#include "programs/prepare_output.h"
#include "programs/read_command_line.h"
#include "programs/stop_signals.h"
#if RENDER_HAVE_ALSA
#include "audio/pcm.h"
#endif

namespace {

const char* const PROGRAM = player::RENDER_MIDI;
const char* const ABOUT =
    "Plays a Standard MIDI File (format 0 or 1, bare, in an RMID wrapper or gzip-compressed) on the\n"
    "16-oscillator synthesizer and writes it to standard output: raw unsigned 8-bit mono samples at\n"
    "31250 a second, or a WAVE file of the same bytes; or plays them on the sound card (--play).\n"
    "\"-\" reads standard input; --song plays the built-in song in place of a file.";
const char* const AFTER =
    "With none of --gain, --normalize, --expressive and --in-tune, the synthesizer plays as it is built\n"
    "in. A piece of any length plays whole; --cut still stops it at 172 s.\n"
    "Standard error: the file's warnings, a summary of what was played and dropped, what each choice\n"
    "did, and the number of clipped samples with the --gain that avoids them. Exit status: 0 when\n"
    "every byte was written; 1 when the file cannot be read or played, standard output is a terminal,\n"
    "a write failed or --play finds no sound device; 2 for a bad command line; 128 + the signal when\n"
    "SIGINT or SIGTERM stopped it. --play shows the time played on a terminal's standard error.\n";

// Where the bytes go, and what is played: the options of this program
// alone, beside the player's.
struct Output {
    bool play = false;  // to the sound card, not standard output
    std::string device;
    bool song = false;  // the built-in song, in place of a file
};

#if RENDER_HAVE_ALSA
const char* const PLAY_HELP = "play on the sound card (ALSA's default device) in place of standard output";
#else
const char* const PLAY_HELP = "play on the sound card: not built here (configure with libasound2-dev installed)";
#endif
// The sound card's buffer: long enough for a busy machine, as nothing
// waits for the sound.
constexpr unsigned PLAY_BUFFER_US = 200000;

std::vector<midi::OptionSpec> output_options(Output& o) {
    return {
        {"--play", "", PLAY_HELP, [&o](const std::string&) { o.play = true; }},
        {"--device", "NAME", "the ALSA device --play plays on (aplay -L lists them)",
         [&o](const std::string& v) { o.device = v; }},
        {"--song", "", "play the built-in song, as render does, in place of a file",
         [&o](const std::string&) { o.song = true; }},
    };
}

void check_output(const Output& o, const player::Choices& choices) {
#if !RENDER_HAVE_ALSA
    if (o.play) {
        throw midi::UsageError("--play is not built into this render_midi: install libasound2-dev, configure and "
                               "build again, or pipe the bytes into a player");
    }
#endif
    if (o.play && choices.format == driver::OutputFormat::wav) {
        throw midi::UsageError("--wav writes a file, --play plays the bytes: give one of them");
    }
    if (!o.device.empty() && !o.play) {
        throw midi::UsageError("--device names the sound card of --play: add --play, or leave --device out");
    }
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

// Loads and converts the piece, printing its warnings and summary; false,
// after the error line, when it cannot be played. `file` keeps the parsed
// events when the player needs them (--expressive).
bool load_piece(const std::string& path, const midi::Options& options, const player::Choices& choices,
                midi::Conversion& song, midi::ParsedFile& file) {
    const auto load = [&](std::vector<midi::Warning>& warnings) {
        song = midi::load_song(path, options, warnings, choices.expressive ? &file : nullptr);
    };
    const auto say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (path.empty()) {
        // --song: the built-in song as write_song_midi writes it.
        const auto built_in = [&](std::vector<midi::Warning>& warnings) {
            const midi::Bytes bytes = midi::song_file(tables::times, tables::pitches, tables::event_count).bytes();
            song = midi::read_song(bytes.data(), bytes.size(), options, warnings, choices.expressive ? &file : nullptr);
        };
        if (!midi::read_telling(PROGRAM, "the built-in song", built_in, say)) {
            return false;
        }
    } else if (!midi::read_telling(PROGRAM, midi::input_name(path), load, say)) {
        return false;
    }
    say(midi::summary_line(PROGRAM, song));
    return true;
}

#if RENDER_HAVE_ALSA
// m:ss of `samples`.
std::string minutes(std::uint64_t samples) {
    const std::uint64_t seconds = samples / synth::SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

// Plays the mixes on the sound card, with a line of the time played on a
// terminal; what a write to standard output would have returned, or an
// error with no samples written when there is no device to play on.
template <class Play>
driver::SongWrite play_on_card(const Output& output, std::uint32_t samples, double gain, Play&& play, bool& no_device) {
    audio::Pcm pcm;
    const std::string problem = pcm.open(output.device.empty() ? audio::DEFAULT_DEVICE : output.device, PLAY_BUFFER_US);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s; or leave out --play and pipe the bytes into a file or a player\n", PROGRAM,
                     problem.c_str());
        no_device = true;
        return {};
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const std::string total = minutes(samples);
    std::uint64_t shown = ~std::uint64_t{0};
    const auto progress = [&](std::uint64_t played) {
        const std::uint64_t second = played / synth::SAMPLE_RATE;
        if (terminal && second != shown) {
            shown = second;
            std::fprintf(stderr, "\r%s: %s of %s", PROGRAM, minutes(played).c_str(), total.c_str());
        }
    };
    const driver::SongWrite result = audio::play_mixes(pcm, samples, gain, play, &stop_signal, progress);
    if (terminal) {
        std::fprintf(stderr, "\r%s: %s of %s\n", PROGRAM, minutes(result.samples_written).c_str(), total.c_str());
    }
    if (pcm.underruns() > 0) {
        std::fprintf(stderr, "%s: the sound card ran out of samples %llu times (underruns): the machine was too busy\n",
                     PROGRAM, static_cast<unsigned long long>(pcm.underruns()));
    }
    return result;
}
#endif

// Plays the piece to standard output, or the sound card, and says what the
// choices did; returns the exit status.
int play_piece(const midi::Conversion& song, midi::ParsedFile& file, const player::Choices& choices,
               const Output& output) {
    // The tables and the voices are complete before the first sample: the
    // render itself allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    player::Player player(&file, song, choices, bank);
    file = midi::ParsedFile{};  // its cues are made
    const double gain_db = player.gain_db();
    const std::string chosen = player.normalize_line(gain_db);
    if (!chosen.empty()) {
        std::fprintf(stderr, "%s\n", chosen.c_str());
    }
    catch_stop_signals();
    const auto play = [&player](auto&& sink) { return player.play(sink); };
    const auto samples = static_cast<std::uint32_t>(player.samples());
    driver::SongWrite result;
    if (output.play) {
#if RENDER_HAVE_ALSA
        bool no_device = false;
        result = play_on_card(output, samples, driver::gain_factor(gain_db), play, no_device);
        if (no_device) {
            return 1;
        }
#endif
    } else {
        result = driver::write_mixes_fd(STDOUT_FILENO, choices.format, samples, driver::gain_factor(gain_db), play,
                                        &stop_signal);
    }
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
    Output output;
    std::vector<midi::OptionSpec> own = player::player_options(choices);
    for (midi::OptionSpec& spec : output_options(output)) own.push_back(std::move(spec));
    const auto check = [&choices, &output] {
        player::check_choices(choices);
        check_output(output, choices);
    };
    midi::Operand operand;
    operand.instead = "--song";
    if (const int status = read_command_line(argc, argv, PROGRAM, ABOUT, AFTER, own, line, check, operand);
        status >= 0) {
        return status;
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (const int status = prepare_output(PROGRAM, !output.play); status >= 0) {
        return status;
    }
    midi::Conversion song;
    midi::ParsedFile file;
    if (!load_piece(line.input, player::conversion_options_for(line.options, choices), choices, song, file)) {
        return 1;
    }
    return play_piece(song, file, choices, output);
}
