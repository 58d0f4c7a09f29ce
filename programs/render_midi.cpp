// render_midi: plays Standard MIDI Files on the oscillator bank, one after
// another, and writes them to standard output (or to the file of -o) as raw
// unsigned 8-bit mono samples, SAMPLE_RATE a second, or as a WAVE file of
// the same bytes. `render_midi --help` shows its options; its texts are in
// programs/program_texts.cpp.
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
// Several files play each as it would alone, into one stream (one WAV
// header for all); every file is read, converted and made ready before the
// first byte is written, so that one that cannot be played stops the run
// with nothing written.
//
// Exits 0 once every byte has been written; 2 for a bad command line or a
// RENDER_MATH naming no path this machine offers; 1 when
// standard output is a terminal (writing nothing), for a file that cannot be
// read or played, or after a failed write; 128 + the signal when SIGHUP,
// SIGINT or SIGTERM stops it, at any stage, after a line saying so. A write
// stopped early says how many samples were written; a WAV file's header is
// then rewritten to them where the output allows it.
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

#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/output_file.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/playing.h"
#include "midi/reader.h"
#include "programs/prepare_output.h"
#include "programs/program_texts.h"
#include "programs/read_command_line.h"
#include "programs/stop_signals.h"

namespace {

const char* const PROGRAM = midi::RENDER_MIDI;

// The most samples one stream holds: those of the longest piece, whose WAV
// sizes still fit in 32 bits.
constexpr std::uint64_t MAX_STREAM_SAMPLES = std::uint64_t{driver::MAX_LONG_TICK} * driver::TICKS_LIMIT;

// A file to play, as it goes from its name to its bytes.
struct Piece {
    std::string name;  // as the lines name it
    midi::Conversion song;
    midi::ParsedFile file;  // its events, kept for the player under --expressive
    std::unique_ptr<midi::Player> player;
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
void stop_while_preparing(const Piece& piece, const midi::Choices& choices) {
    stop::end_at_once((choices.normalize ? " during --normalize's first pass over " : " while preparing ") +
                      piece.name + "; nothing written");
}

// Loads and converts every file, saying its warnings and summary; false,
// after the error line, at the first that cannot be played. A stop while a
// file is read or converted ends the run at once, with its line; once the
// last is read, before its summary, the stop names the stage after.
bool load_pieces(const std::vector<std::string>& inputs, const midi::Options& options, const midi::Choices& choices,
                 const Say& say, std::deque<Piece>& pieces) {
    for (const std::string& input : inputs) {
        Piece& piece = pieces.emplace_back();
        piece.name = midi::input_name(input);
        stop::end_at_once(" while reading " + piece.name + "; nothing written");
        const auto load = [&](std::vector<midi::Warning>& warnings) {
            piece.song = midi::load_song(input, options, warnings, choices.expressive ? &piece.file : nullptr);
        };
        if (!midi::read_telling(PROGRAM, piece.name, load, [&say](const std::string& t) { say.always(t); })) {
            return false;
        }
        if (pieces.size() == inputs.size()) {
            stop_while_preparing(pieces.front(), choices);
        }
        say.about(piece, midi::summary_line(PROGRAM, piece.song));
    }
    return true;
}

// Makes each piece's player and finds its gain, playing it once under
// --normalize, and says the gain chosen. A stop meanwhile ends the run at
// once, with its line.
void prepare_players(std::deque<Piece>& pieces, const midi::Choices& choices, const Say& say) {
    // The tables and the voices are complete before the first sample: the
    // render itself allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    for (Piece& piece : pieces) {
        stop_while_preparing(piece, choices);
        piece.player = std::make_unique<midi::Player>(&piece.file, piece.song, choices, bank);
        piece.file = midi::ParsedFile{};  // its cues are made
        piece.gain_db = piece.player->gain_db();
        const std::string chosen = piece.player->normalize_line(piece.gain_db);
        if (!chosen.empty()) say.about(piece, chosen);
    }
}

// How far a write has got, as a line redrawn in place on a terminal's
// standard error once the write has lasted PROGRESS_AFTER seconds; nothing
// anywhere else, or under -q.
class Progress {
public:
    static constexpr double PROGRESS_AFTER = 3.0;
    static constexpr double REDRAWN_EVERY = 0.25;
    // The samples between two looks at the clock, a power of two.
    static constexpr std::uint64_t LOOK_EVERY = 1 << 14;

    Progress(bool shown, const std::deque<Piece>& pieces, std::uint64_t total)
        : shown_(shown), pieces_(pieces), total_(total), started_(now()) {}
    ~Progress() { erase(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void playing(std::size_t piece) { piece_ = piece; }
    // `made` samples of the stream have been handed on.
    void at(std::uint64_t made) {
        const double time = now();
        if (!shown_ || time - started_ < PROGRESS_AFTER || time - drawn_ < REDRAWN_EVERY) return;
        drawn_ = time;
        const std::string& name = pieces_[piece_].name;
        const std::string file = pieces_.size() > 1
                                     ? name.substr(name.rfind('/') + 1) + ", " + std::to_string(piece_ + 1) + " of " +
                                           std::to_string(pieces_.size()) + "; "
                                     : "";
        // One line of a terminal's width at most, so that the next draws over it.
        char line[midi::TEXT_WIDTH];
        std::snprintf(line, sizeof line, "%s: %s%s of %s written (%d%%)", PROGRAM, file.c_str(),
                      clock_text(made).c_str(), clock_text(total_).c_str(),
                      static_cast<int>(100 * made / (total_ > 0 ? total_ : 1)));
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
    double started_;
    double drawn_ = 0.0;
    std::size_t piece_ = 0;
    std::size_t width_ = 0;  // of the line drawn, 0 when none is
};

// Plays the pieces one after another into `fd` as one stream of `samples`
// samples, a WAV file's header said once for them all; each piece's bytes
// are made under its own gain, their counts kept in its `bytes`. Stops at
// the first write that fails, or at a stop signal.
driver::SongWrite write_pieces(int fd, driver::OutputFormat format, std::uint32_t samples, std::deque<Piece>& pieces,
                               Progress& progress) {
    driver::SongWriteFrame frame(fd, format, samples, &stop::caught);
    bool played = frame.going;
    std::uint64_t made = 0;
    for (std::size_t i = 0; i < pieces.size() && played; ++i) {
        progress.playing(i);
        driver::MixBytes bytes{driver::gain_factor(pieces[i].gain_db)};
        played = pieces[i].player->play([&](double mix) {
            if (stop::caught != 0) {
                return false;
            }
            if ((++made & (Progress::LOOK_EVERY - 1)) == 0) {
                progress.at(made);
            }
            return frame.out.put(bytes(mix));
        });
        pieces[i].bytes = bytes;
    }
    progress.erase();
    return frame.finish(played);
}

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

// Writes the pieces to standard output, or to the file `output` names, and
// says what the choices did; returns the exit status.
int write_output(std::deque<Piece>& pieces, const std::vector<std::string>& inputs, const midi::Choices& choices,
                 const midi::OutputChoices& output, const Say& say) {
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
    std::unique_ptr<driver::OutputFile> file;
    if (!output.output.empty()) {
        const stop::Held held;  // a stop after the temporary file is made removes it
        try {
            file = std::make_unique<driver::OutputFile>(output.output, inputs);
        } catch (const driver::OutputError& e) {
            say.always(midi::error_line(PROGRAM, output.output, midi::Error(e.what())));
            return 1;
        }
        stop::record_only();  // the write stops at a signal, says how far it got, and the file goes
    }
    stop::record_only();
    Progress progress(!output.quiet && isatty(STDERR_FILENO) != 0, pieces, total);
    const driver::SongWrite result = write_pieces(file ? file->fd() : STDOUT_FILENO, choices.format,
                                                  static_cast<std::uint32_t>(total), pieces, progress);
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

}  // namespace

int main(int argc, char** argv) {
    midi::Choices choices;
    midi::OutputChoices output;
    midi::CommandLine line;
    const std::vector<midi::OptionSpec> own = midi::render_midi_options(choices, output);
    const auto check = [&choices] { midi::check_choices(choices); };
    if (const int status = read_command_line(argc, argv, render_midi_text(), own, true, line, check); status >= 0) {
        return status;
    }
    // A bad command line is told as such; a good one is refused on a
    // terminal before anything is read.
    if (const int status = prepare_output(PROGRAM, output.output.empty()); status >= 0) {
        return status;
    }
    stop::catch_signals(PROGRAM);
    const Say say(output.quiet, line.inputs.size() > 1);
    std::deque<Piece> pieces;
    if (!load_pieces(line.inputs, midi::conversion_options_for(line.options, choices), choices, say, pieces)) {
        return 1;
    }
    prepare_players(pieces, choices, say);
    return write_output(pieces, line.inputs, choices, output, say);
}
