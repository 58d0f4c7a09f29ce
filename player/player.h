// render_midi's own choices beside the converter's options, a converted
// piece played under them, and the lines that say what each choice did.
// The program and the web page both play through this, in the same words.
// Nothing here prints: the lines come back as strings, without newlines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/output.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "player/cues.h"
#include "synth/expressive_bank.h"
#include "synth/instruments.h"
#include "synth/oscillator_bank.h"

namespace player {

// The name render_midi's lines start with; the page says the same.
inline constexpr const char* RENDER_MIDI = "render_midi";

// render_midi's own choices, beside the converter's options.
struct Choices {
    driver::OutputFormat format = driver::OutputFormat::raw;
    bool gain_given = false;
    double gain_db = 0.0;
    bool normalize = false;
    bool expressive = false;
    bool instruments = false;  // sets `expressive` too
    int voices = 0;            // 0: not given
    bool in_tune = false;
};

// render_midi's own options (--wav, --gain, --normalize, --expressive,
// --instruments, --voices, --in-tune), storing what they are given into
// `choices`.
std::vector<midi::OptionSpec> player_options(Choices& choices);
// Throws UsageError for choices that do not go together, among themselves
// or with the converter's `options`.
void check_choices(const Choices& choices, const midi::Options& options = {});

// Where render_midi's bytes go and what it plays: the options of the
// program alone, beside the player's. The page takes them and sets them
// aside, so that its usage is the program's.
struct Destination {
    bool play = false;  // to the sound card, not standard output
    std::string device;
    bool song = false;          // the built-in song, in place of a file
    midi::OutputChoices write;  // -o/--output, -q/--quiet
};
// What render_midi takes besides its options: files played in turn, or
// none under --song.
midi::Operand render_midi_operand();
// Every option of render_midi's own, as its command line and the page read
// them: the player's, then --play, --device and --song, then -o/--output
// and -q/--quiet, into `destination`.
std::vector<midi::OptionSpec> render_midi_options(Choices& choices, Destination& destination);
// Throws UsageError for a destination that does not go with the choices, or
// --play where it is not built.
void check_destination(const Destination& destination, const Choices& choices);
// How long the expressive bank's notes sound, as the conversion places the
// end marker after them.
inline constexpr midi::NoteLengths EXPRESSIVE_NOTES{synth::RELEASE_SAMPLES, synth::LONGEST_NOTE_SECONDS};

// The converter's options as render_midi converts under `choices`: on the
// 32-bit song clock, and under --expressive with the file's expression, for
// the expressive bank's notes, and the voices asked for; under
// --instruments with the program changes, and channel 10 as drums.
midi::Options conversion_options_for(midi::Options options, const Choices& choices);

// Tunes `bank` as render_midi plays under `choices`: in tune under
// --in-tune, as built in otherwise.
void tune(synth::OscillatorBank& bank, const Choices& choices);

// A gain as the lines say it: two decimals, and never "-0.00".
std::string gain_text(double db);

// A converted piece played under the choices: on the 32-bit song clock as
// the oscillator bank plays the song tables, or, under --expressive, as
// written on the expressive bank (with the instruments of --instruments).
// Plays as often as asked, the same each time; each play allocates only the
// expressive bank's voices, before its first sample.
//
// Under --expressive the piece ends where the last sound has ended, its
// release done or its decay, if that is after the end marker the
// conversion placed (the last note-on and the tail, or the release of a
// note-off soon after it): a note held or ringing past the tail is heard
// whole. Where the sound ends is found before the first byte, so that a
// WAVE header and the page's buffer can be sized, by playing the piece
// once on a bank of its own until every voice is silent; under --normalize
// that play finds the gain as well.
class Player {
public:
    // `bank` must be started; it is tuned here, in tune under --in-tune and
    // as built in otherwise. `song` is the conversion of `file` under
    // conversion_options_for(); under --expressive its end marker and length
    // are moved here to where the sound ends, if later. `file` is needed,
    // and read here, only under --expressive. `song` and `bank` must outlive
    // the player.
    Player(const midi::ParsedFile* file, midi::Conversion& song, const Choices& choices, synth::OscillatorBank& bank);
    // The same, of a file's scan (read_song() keeps one), whose bytes must
    // live while the player is made, and not after.
    Player(const midi::ScannedFile* file, midi::Conversion& song, const Choices& choices, synth::OscillatorBank& bank);

    // The samples a play hands on.
    std::uint64_t samples() const { return driver::song_samples(song_.song()); }

    // Where a play stands between two blocks: every next byte of it depends
    // on this, the player and the sink's own counters, nothing else.
    struct Place {
        driver::LongPlace driven;                     // without --expressive
        std::optional<synth::ExpressiveBank> voices;  // under --expressive, with the cues' place
        CuePlace cues;
        // The samples handed on before it.
        std::uint64_t samples() const { return voices ? cues.samples : driven.samples; }
        // The memory the place holds.
        std::size_t bytes() const { return sizeof(*this) + (voices ? voices->bytes() - sizeof(*voices) : 0); }
    };

    // Plays the piece from its start, handing every block of mixes,
    // unscaled, to `sink` as driver::play() does; false when the sink
    // refused one.
    template <class Sink>
    bool play(Sink&& sink) {
        return play(sink, nullptr, driver::NoPlaces{});
    }
    // The same from `from`, a place a play of this player kept (null for
    // the start), handing on the same blocks a play from the start hands
    // on from there. After each block the sink took, with `samples` handed
    // on so far in all, if places.wants(samples) it is given the place
    // there: places.keep(std::unique_ptr<Place>).
    template <class Sink, class Places>
    bool play(Sink&& sink, const Place* from, Places&& places) {
        if (choices_.expressive) {
            std::optional<synth::ExpressiveBank> voices;
            if (from != nullptr) {
                voices.emplace(*from->voices);
            } else {
                voices.emplace(bank_.pitch_table, bank_.instrument(), song_.voices, bank_.wavetable_frequency,
                               instruments_.get());
            }
            CuePlace at = from != nullptr ? from->cues : CuePlace{};
            const bool played = play_cues(cues_, *voices, sink, at, [&] {
                if (places.wants(at.samples)) {
                    auto here = std::make_unique<Place>();
                    here->voices.emplace(*voices);
                    here->cues = at;
                    places.keep(std::move(here));
                }
            });
            counts_ = voices->counts();
            return played;
        }
        bank_.reset();
        driver::LongDriver driver(song_.song(), bank_);
        const bool played = driver::play_from(
            driver, bank_, from != nullptr ? &from->driven : nullptr, sink,
            [&](std::uint64_t samples) { return places.wants(samples); },
            [&](driver::LongPlace&& driven) {
                auto here = std::make_unique<Place>();
                here->driven = driven;
                places.keep(std::move(here));
            });
        stolen_ = driver.stolen;
        return played;
    }

    // The gain the bytes are made with, in dB: --gain's, 0 without it, or,
    // under --normalize, the largest at which no sample clips, found by
    // playing the piece once.
    double gain_db();
    // Under --normalize, the line saying the gain it chose; empty otherwise.
    std::string normalize_line(double gain_db) const;
    // After a play whose bytes `bytes` made: what each choice did (the notes
    // that cut off a sounding one, or what --expressive and --instruments
    // did), and the samples clipped, if any, with the --gain that would have
    // avoided them.
    std::vector<std::string> played_lines(const driver::MixBytes& bytes) const;

private:
    // Tunes the bank and makes the instruments; the cues are made after.
    Player(midi::Conversion& song, const Choices& choices, synth::OscillatorBank& bank);
    // Plays the cues to where the sound ends, moves the end there if it is
    // later, and keeps the play's extremes.
    void settle_end();

    midi::Conversion& song_;
    Choices choices_;
    synth::OscillatorBank& bank_;
    std::unique_ptr<synth::InstrumentSet> instruments_;
    std::vector<Cue> cues_;
    double highest_ = 0.0;  // under --expressive, the extremes of the mix
    double lowest_ = 0.0;
    std::uint64_t stolen_ = 0;
    synth::ExpressiveCounts counts_;
};

// The line saying what --instruments played: each family's notes and the
// programs mapped to it, each drum voice's hits and the keys mapped to it,
// the keys outside the kit and the open hi-hats choked.
std::string instruments_line(const synth::ExpressiveCounts& counts);

}  // namespace player
