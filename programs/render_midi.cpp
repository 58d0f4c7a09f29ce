// render_midi: plays Standard MIDI Files on the oscillator bank, one after
// another, and writes them to standard output (or to the file of -o) as raw
// unsigned 8-bit mono samples, SAMPLE_RATE a second, or as a WAVE file of
// the same bytes; or plays those bytes on the sound card (--play). `render_midi
// --help` shows its options; its texts are in programs/program_texts.cpp.
//
// The file is converted as programs/midi_to_song converts it, with the same
// options, and played as `render` built with it as SONG_MIDI plays it, byte
// for byte, but on a song clock of 32 bits: a piece longer than the song
// tables' 172 s plays whole, the same bytes as --cut up to its first note
// past that limit. "-" reads standard input; a gzip-compressed file is
// decompressed first; --song plays the built-in song, as its MIDI file
// (write_song_midi's), in place of the files, so that with no other option
// the bytes are render's. With none of --gain, --normalize, --expressive,
// --instruments and --in-tune, the bytes are those of the synthesizer as it
// is built in.
//
// Standard error carries the file's warnings, the conversion's one-line
// summary, a line for what each choice did (the notes that cut off a
// sounding one, the gain --normalize chose, what --expressive did) and, at
// the end, the number of clipped samples, if any, with the gain that would
// have avoided them. Under --expressive each piece is played once before
// the first byte, to find where its last sound ends (player/player.h).
// RENDER_MATH=scalar|sse4|avx2|avx512|poly forces the path of
// the sustain stage's exp and sin, as for `render`; every path writes the
// same bytes, the expressive bank's included.
//
// Several files play each as it would alone, into one stream (one WAV
// header for all; in turn on the sound card under --play); every file is
// read, converted and made ready before the first byte is written, so that
// one that cannot be played stops the run with nothing written.
//
// Exits 0 once every byte has been written or played; 2 for a bad command
// line or a RENDER_MATH naming no path this machine offers; 1 when standard
// output is a terminal (writing nothing), for a file that cannot be read or
// played, after a failed write, or when --play finds no sound device;
// 128 + the signal when SIGHUP, SIGINT or SIGTERM stops it, at any stage,
// after a line saying so. A write stopped early says how many samples were
// written; a WAV file's header is then rewritten to them where the output
// allows it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/output_file.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/player.h"
#include "programs/out_of_memory.h"
#include "programs/prepare_output.h"
#include "programs/program_texts.h"
#include "programs/read_command_line.h"
#include "programs/stop_signals.h"
#if RENDER_HAVE_ALSA
#include "audio/pcm.h"
#endif

namespace {

const char* const PROGRAM = player::RENDER_MIDI;
// How --song's piece is named in the lines.
const char* const BUILT_IN = "the built-in song";

// The most samples one stream holds: those of the longest piece, whose WAV
// sizes still fit in 32 bits.
constexpr std::uint64_t MAX_STREAM_SAMPLES = std::uint64_t{driver::MAX_LONG_TICK} * driver::TICKS_LIMIT;

#if RENDER_HAVE_ALSA
// The sound card's buffer: long enough for a busy machine, as nothing
// waits for the sound.
constexpr unsigned PLAY_BUFFER_US = 200000;
#endif

// A file to play, as it goes from its name to its bytes.
struct Piece {
    std::string name;  // as the lines name it
    midi::Conversion song;
    midi::HeldFile file;  // its bytes, kept for the player under --expressive
    std::unique_ptr<player::Player> player;
    double gain_db = 0.0;
    driver::MixBytes bytes;  // those its play made
};

// What render_midi says on standard error: warnings and errors always, the
// rest unless -q; of several files, each line about one names it.
class Say {
public:
    Say(bool quiet, bool several) : quiet_(quiet), several_(several) {}

    void always(const std::string& text) const { std::fprintf(stderr, "%s\n", text.c_str()); }
    // A line of the program's own, "render_midi: ...", about `piece`.
    void about(const Piece& piece, const std::string& text) const {
        if (quiet_) return;
        const std::string program = std::string(PROGRAM) + ": ";
        const bool ours = text.compare(0, program.size(), program) == 0;
        always(several_ && ours ? program + piece.name + ": " + text.substr(program.size()) : text);
    }

private:
    bool quiet_;
    bool several_;
};

// From here, a stop ends the run with a line saying it came while `piece`
// was made ready to play: under --normalize, during its first pass.
void stop_while_preparing(const Piece& piece, const player::Choices& choices) {
    stop::end_at_once((choices.normalize ? " during --normalize's first pass over " : " while preparing ") +
                      piece.name + "; nothing written");
}

// Reads and converts `input`, or under --song (an empty `input`) the
// built-in song as write_song_midi writes it, into `piece`, saying its
// warnings; false, after the error line, when it cannot be played.
bool read_piece(const std::string& input, const midi::Options& options, const player::Choices& choices, const Say& say,
                Piece& piece) {
    midi::HeldFile* const file = choices.expressive ? &piece.file : nullptr;
    const auto load = [&](std::vector<midi::Warning>& warnings) {
        if (input.empty()) {
            midi::HeldFile built_in;
            midi::HeldFile& held = file != nullptr ? *file : built_in;
            held.bytes = midi::song_file(tables::times, tables::pitches, tables::event_count).bytes();
            piece.song = midi::read_song(held.bytes.data(), held.bytes.size(), options, warnings, &held.scanned);
        } else {
            piece.song = midi::load_song(input, options, warnings, file);
        }
    };
    return midi::read_telling(PROGRAM, piece.name, load, [&say](const std::string& t) { say.always(t); });
}

// Loads and converts every file (`inputs`, or the built-in song when there
// are none), saying its warnings, and makes its player, which under
// --expressive plays it once to find its end, then says its summary; false,
// after the error line, at the first that cannot be played. A stop while a
// file is read, converted or made ready ends the run at once, with its
// line.
bool load_pieces(const std::vector<std::string>& inputs, const midi::Options& options, const player::Choices& choices,
                 const Say& say, std::deque<Piece>& pieces) {
    // The tables and the voices are complete before the first sample: the
    // render itself allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const std::vector<std::string> played = inputs.empty() ? std::vector<std::string>{""} : inputs;
    for (const std::string& input : played) {
        Piece& piece = pieces.emplace_back();
        piece.name = input.empty() ? BUILT_IN : midi::input_name(input);
        stop::end_at_once(" while reading " + piece.name + "; nothing written");
        if (!read_piece(input, options, choices, say, piece)) {
            return false;
        }
        stop_while_preparing(piece, choices);
        // Places the end where the sound ends, for the summary.
        piece.player = std::make_unique<player::Player>(&piece.file.scanned, piece.song, choices, bank);
        piece.file = midi::HeldFile{};  // its cues are made
        say.about(piece, midi::summary_line(PROGRAM, piece.song));
    }
    return true;
}

// Finds each piece's gain, playing it once under --normalize (but under
// --expressive, whose end-finding play has found it), and says the gain
// chosen. A stop meanwhile ends the run at once, with its line.
void prepare_players(std::deque<Piece>& pieces, const player::Choices& choices, const Say& say) {
    for (Piece& piece : pieces) {
        stop_while_preparing(piece, choices);
        piece.gain_db = piece.player->gain_db();
        const std::string chosen = piece.player->normalize_line(piece.gain_db);
        if (!chosen.empty()) say.about(piece, chosen);
    }
}

// How far a write or a play has got, as a line redrawn in place on a
// terminal's standard error: a write's once it has lasted `after` seconds,
// a play's from its start; nothing anywhere else, or under -q.
class Progress {
public:
    static constexpr double WRITE_AFTER = 3.0;
    static constexpr double REDRAWN_EVERY = 0.25;
    // The samples between two looks at the clock, a power of two.
    static constexpr std::uint64_t LOOK_EVERY = 1 << 14;

    Progress(bool shown, const std::deque<Piece>& pieces, std::uint64_t total, double after, const char* done)
        : shown_(shown), pieces_(pieces), total_(total), after_(after), done_(done), started_(now()) {}
    ~Progress() { erase(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `made` samples of the stream have been written or played, of which
    // the last `count` since the last call.
    void at(std::uint64_t made, std::uint64_t count) {
        if (!shown_ || (made & ~(LOOK_EVERY - 1)) == ((made - count) & ~(LOOK_EVERY - 1))) return;
        const double time = now();
        if (time - started_ < after_ || time - drawn_ < REDRAWN_EVERY) return;
        drawn_ = time;
        std::string file;
        if (pieces_.size() > 1) {
            std::size_t piece = 0;
            for (std::uint64_t end = pieces_[0].player->samples(); made >= end && piece + 1 < pieces_.size();) {
                end += pieces_[++piece].player->samples();
            }
            const std::string& name = pieces_[piece].name;
            file = name.substr(name.rfind('/') + 1) + ", " + std::to_string(piece + 1) + " of " +
                   std::to_string(pieces_.size()) + "; ";
        }
        // One line of a terminal's width at most, so that the next draws over it.
        char line[midi::TEXT_WIDTH];
        std::snprintf(line, sizeof line, "%s: %s%s of %s %s (%d%%)", PROGRAM, file.c_str(), clock_text(made).c_str(),
                      clock_text(total_).c_str(), done_, static_cast<int>(100 * made / (total_ > 0 ? total_ : 1)));
        width_ = std::max(width_, std::strlen(line));
        std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), line);
        std::fflush(stderr);
    }
    // Clears the line, before anything else is said.
    void erase() {
        if (width_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
        std::fflush(stderr);
        width_ = 0;
    }

private:
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    // Samples as the audio's time, "m:ss" or "h:mm:ss".
    static std::string clock_text(std::uint64_t samples) {
        const std::uint64_t s = samples / synth::SAMPLE_RATE;
        char text[32];
        if (s >= 3600) {
            std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                          static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
        } else {
            std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                          static_cast<unsigned long long>(s % 60));
        }
        return text;
    }

    bool shown_;
    const std::deque<Piece>& pieces_;
    std::uint64_t total_;
    double after_;
    const char* done_;  // "written" or "played"
    double started_;
    double drawn_ = 0.0;
    std::size_t width_ = 0;  // of the line drawn, 0 when none is
};

// The pieces played one after another, as write_mixes_fd() and
// play_mixes() call their `play`: into the sink they hand it, each piece's
// blocks made bytes by `bytes` under its own gain, whose counts the piece
// keeps. `progress`, when given, is told of every block.
struct InTurn {
    std::deque<Piece>& pieces;
    driver::MixBytes& bytes;
    Progress* progress;

    template <class Sink>
    bool operator()(Sink&& sink) {
        std::uint64_t made = 0;
        for (Piece& piece : pieces) {
            bytes = driver::MixBytes{driver::gain_factor(piece.gain_db)};
            const bool played = piece.player->play([&](const double* block, int count) {
                if (!sink(block, count)) {
                    return false;
                }
                made += static_cast<std::uint64_t>(count);
                if (progress != nullptr) progress->at(made, static_cast<std::uint64_t>(count));
                return true;
            });
            piece.bytes = bytes;
            if (!played) {
                return false;
            }
        }
        return true;
    }
};

// The line for a write that stopped early, and the exit status. `file` is
// the output file written under a temporary name, removed since; empty for
// any other output.
int report_partial(const driver::SongWrite& result, driver::OutputFormat format, const std::string& file) {
    const std::string cause = result.signal != 0 ? std::string("stopped by ") + stop::signal_name(result.signal)
                                                 : std::string("write error: ") + std::strerror(result.error);
    std::string state;
    if (!file.empty()) {
        state = "the temporary file removed, " + file + " left as it was";
    } else if (format == driver::OutputFormat::wav) {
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

#if RENDER_HAVE_ALSA
// Plays the pieces on the sound card, with a line of the time played on a
// terminal; what a write to standard output would have returned, or an
// error with no samples written when there is no device to play on.
driver::SongWrite play_on_card(const player::Destination& destination, std::uint32_t samples, std::deque<Piece>& pieces,
                               Progress& progress, const Say& say, bool& no_device) {
    audio::Pcm pcm;
    const std::string problem = pcm.open(destination.device.empty() ? audio::DEFAULT_DEVICE : destination.device,
                                         PLAY_BUFFER_US);
    if (!problem.empty()) {
        say.always(std::string(PROGRAM) + ": " + problem +
                   "; or leave out --play and pipe the bytes into a file or a player");
        no_device = true;
        return {};
    }
    driver::MixBytes bytes;
    std::uint64_t heard = 0;
    const driver::SongWrite result = audio::play_mixes(pcm, samples, bytes, InTurn{pieces, bytes, nullptr},
                                                       &stop::caught, [&](std::uint64_t played) {
                                                           progress.at(played, played - heard);
                                                           heard = played;
                                                       });
    progress.erase();
    if (pcm.underruns() > 0) {
        say.always(std::string(PROGRAM) + ": the sound card ran out of samples " + std::to_string(pcm.underruns()) +
                   " times (underruns): the machine was too busy");
    }
    return result;
}
#endif

// Writes the pieces to standard output, or to the file the destination
// names, or plays them on the sound card, and says what the choices did;
// returns the exit status.
int write_output(std::deque<Piece>& pieces, const std::vector<std::string>& inputs, const player::Choices& choices,
                 const player::Destination& destination, const Say& say) {
    const midi::OutputChoices& output = destination.write;
    std::uint64_t total = 0;
    for (const Piece& piece : pieces) total += piece.player->samples();
    if (total > MAX_STREAM_SAMPLES) {
        const auto hours = [](std::uint64_t samples) {
            return static_cast<double>(samples) / synth::SAMPLE_RATE / 3600;
        };
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s: the files together last %.1f hours, more than the %.1f one stream holds: play them in "
                      "runs of their own",
                      PROGRAM, hours(total), hours(MAX_STREAM_SAMPLES));
        say.always(line);
        return 1;
    }
    // From here the write stops at a signal and says how far it got; an -o
    // file's temporary then goes, the old file left as it was.
    stop::record_only();
    std::unique_ptr<driver::OutputFile> file;
    if (!output.output.empty()) {
        try {
            file = std::make_unique<driver::OutputFile>(output.output, inputs);
        } catch (const driver::OutputError& e) {
            say.always(midi::error_line(PROGRAM, output.output, midi::Error(e.what())));
            return 1;
        }
    }
    const bool shown = !output.quiet && isatty(STDERR_FILENO) != 0;
    const auto samples = static_cast<std::uint32_t>(total);
    driver::SongWrite result;
    if (destination.play) {
#if RENDER_HAVE_ALSA
        Progress progress(shown, pieces, total, 0.0, "played");
        bool no_device = false;
        result = play_on_card(destination, samples, pieces, progress, say, no_device);
        if (no_device) {
            return 1;
        }
#endif
    } else {
        Progress progress(shown, pieces, total, Progress::WRITE_AFTER, "written");
        driver::MixBytes bytes;
        result = driver::write_mixes_fd(file ? file->fd() : STDOUT_FILENO, choices.format, samples, bytes,
                                        InTurn{pieces, bytes, &progress}, &stop::caught);
    }
    if (!result.complete) {
        return report_partial(result, choices.format, file && !file->temporary().empty() ? output.output : "");
    }
    if (file) {
        try {
            const stop::Held held;
            file->commit();
        } catch (const driver::OutputError& e) {
            say.always(midi::error_line(PROGRAM, output.output, midi::Error(e.what())));
            return 1;
        }
    }
    for (const Piece& piece : pieces) {
        for (const std::string& text : piece.player->played_lines(piece.bytes)) say.about(piece, text);
    }
    return 0;
}

int run(int argc, char** argv) {
    player::Choices choices;
    player::Destination destination;
    midi::CommandLine line;
    const std::vector<midi::OptionSpec> own = player::render_midi_options(choices, destination);
    const auto check = [&choices, &destination, &line] {
        player::check_choices(choices, line.options);
        player::check_destination(destination, choices);
    };
    if (const int status = read_command_line(argc, argv, render_midi_text(), own, line, check); status >= 0) {
        return status;
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (const int status = prepare_output(PROGRAM, !destination.play && destination.write.output.empty());
        status >= 0) {
        return status;
    }
    stop::catch_signals(PROGRAM);
    const Say say(destination.write.quiet, line.inputs.size() > 1);
    std::deque<Piece> pieces;
    if (!load_pieces(line.inputs, player::conversion_options_for(line.options, choices), choices, say, pieces)) {
        return 1;
    }
    prepare_players(pieces, choices, say);
    return write_output(pieces, line.inputs, choices, destination, say);
}

}  // namespace

int main(int argc, char** argv) {
    return run_telling_out_of_memory(
        PROGRAM, "play without --expressive and --instruments, which hold more of each note", run, argc, argv);
}
