// A piece played as written: its notes with their ends and velocities, the
// pedal, the pitch bends, each channel's volume, expression and program, as
// cues on the 32-bit song clock; the cues of a converted MIDI file; and the
// cue player, which plays them on the expressive bank, to the end marker or
// on until the last sound has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "synth/expressive_bank.h"

namespace player {

enum class Gesture : std::uint8_t {
    note_on,     // key, pitch and velocity
    note_off,    // key
    pedal,       // down or up: velocity 64 or above is down
    bend,        // semitones from the written pitch
    volume,      // controller 7: its value in velocity
    expression,  // controller 11: its value in velocity
    program,     // the program in velocity
    file_end,    // the file's last event: the notes that hold are released
    end,         // the end marker: the run ends here
};

// One thing the player does at tick `tick`.
struct Cue {
    std::uint32_t tick;
    Gesture gesture;
    std::uint8_t channel;   // 0 to 15
    std::uint8_t key;       // the file's note number, matching a note-off to its note
    std::uint8_t velocity;  // note_on: 1 to 127; pedal, volume, expression: the controller's value; program
    std::uint16_t pitch;    // note_on: the note the bank sounds, at most MAX_PITCH
    float semitones;        // bend
};

// Does what `cue` says on `bank`; false for the end marker, which ends the
// run and does nothing.
inline bool apply(const Cue& cue, synth::ExpressiveBank& bank) {
    switch (cue.gesture) {
        case Gesture::note_on: bank.note_on(cue.channel, cue.key, cue.pitch, cue.velocity); break;
        case Gesture::note_off: bank.note_off(cue.channel, cue.key); break;
        case Gesture::pedal: bank.pedal(cue.channel, cue.velocity >= 64); break;
        case Gesture::bend: bank.bend(cue.channel, cue.semitones); break;
        case Gesture::volume: bank.volume(cue.channel, cue.velocity); break;
        case Gesture::expression: bank.expression(cue.channel, cue.velocity); break;
        case Gesture::program: bank.program(cue.channel, cue.velocity); break;
        case Gesture::file_end: bank.release_holding(); break;
        case Gesture::end: return false;
    }
    return true;
}

// The bend range until RPN 0 sets one: two semitones either way.
inline constexpr double DEFAULT_BEND_RANGE = 2.0;

// What each channel's controllers have set so far, and the cue an
// expression event makes under it: a note-off, the pedal, the channel's
// volume or expression, a program, or a bend in semitones under the
// channel's bend range, which data entry sets while RPN 0 is selected
// (semitones by controller 6, cents by 38).
class ExpressionCues {
public:
    // The cue `e` makes at song tick `tick`, into `cue`; false when it
    // makes none (it selects a parameter, or sets the bend range while the
    // channel is not bent), once it has changed the channel's state.
    bool cue(const midi::Expression& e, std::uint32_t tick, Cue& cue);

private:
    struct ChannelState {
        std::uint8_t rpn = 127;  // 127 and 127: none selected
        std::uint8_t rpn_fine = 127;
        double range_semitones = DEFAULT_BEND_RANGE;
        double range_cents = 0.0;
        std::uint16_t bend = 8192;  // the middle: no bend

        double semitones() const;
    };
    ChannelState channels_[synth::CHANNELS];
};

// The cues of `song`, converted from `file` with Options::expression: every
// note it keeps, at its tick, with its note-on's velocity, and every event of
// its expression, in the order of the file's own time (the file's order
// within one of its ticks), as ExpressionCues makes them, with the file's
// end among them, and the end marker after the cues of its tick. The cues
// past the end marker, of events that may shape a sound still ringing
// there, are kept for play_to_silence() and end_cues_at().
std::vector<Cue> make_cues(const midi::ParsedFile& file, const midi::Conversion& song);
// The same cues, of the events a scan leaves in the file's bytes, which
// must still live: made in one pass over them, holding, beside the cues, a
// place for each note kept.
std::vector<Cue> make_cues(const midi::ScannedFile& file, const midi::Conversion& song);

// Moves the end marker of `cues` to tick `tick`, at or after its own,
// keeping the cues up to it.
void end_cues_at(std::vector<Cue>& cues, std::uint32_t tick);

// Plays `cues`, in order of tick and ending with the end marker, on `bank`,
// handing every block of mixed samples, unscaled, to `sink` as
// driver::play() does: a cue at tick T acts after T x TICKS_LIMIT samples,
// all cues of a tick before the next sample, and the end marker ends the
// run; a block holds the samples between two cues, at most BLOCK_SAMPLES.
//
// `at` is where the play stands, and starts: the next cue and the samples
// handed on; after each block the sink took, `between()` may read it, and
// the bank, as a play from there would find them.
struct CuePlace {
    std::size_t cue = 0;
    std::uint64_t samples = 0;
};
template <class Sink, class Between>
bool play_cues(const std::vector<Cue>& cues, synth::ExpressiveBank& bank, Sink&& sink, CuePlace& at,
               Between&& between) {
    double block[driver::BLOCK_SAMPLES];
    for (;;) {
        const Cue& cue = cues[at.cue];
        const std::uint64_t due = std::uint64_t{cue.tick} * driver::TICKS_LIMIT;
        if (due <= at.samples) {
            if (!apply(cue, bank)) {
                return true;
            }
            ++at.cue;
            continue;
        }
        const int count = static_cast<int>(std::min<std::uint64_t>(due - at.samples, driver::BLOCK_SAMPLES));
        bank.mix_block(block, count);
        at.samples += static_cast<std::uint64_t>(count);
        if (!sink(static_cast<const double*>(block), count)) {
            return false;
        }
        between();
    }
}
template <class Sink>
bool play_cues(const std::vector<Cue>& cues, synth::ExpressiveBank& bank, Sink&& sink) {
    CuePlace at;
    return play_cues(cues, bank, sink, at, [] {});
}

// Plays `cues` as play_cues() does, but past the end marker, every cue,
// and on until the last note has been started and every voice is silent,
// or until `limit` samples; returns the sample after the last one that
// sounded, or `limit` if something still sounds there.
template <class Sink>
std::uint64_t play_to_silence(const std::vector<Cue>& cues, synth::ExpressiveBank& bank, std::uint64_t limit,
                              Sink&& sink) {
    double block[driver::BLOCK_SAMPLES];
    std::size_t notes_left = static_cast<std::size_t>(
        std::count_if(cues.begin(), cues.end(), [](const Cue& c) { return c.gesture == Gesture::note_on; }));
    std::uint64_t samples = 0;
    const Cue* cue = cues.data();
    const Cue* const last = cue + cues.size();
    while (samples < limit) {
        const std::uint64_t due = cue != last ? std::uint64_t{cue->tick} * driver::TICKS_LIMIT : limit;
        if (cue != last && due <= samples) {
            notes_left -= cue->gesture == Gesture::note_on;
            apply(*cue, bank);  // the end marker does nothing here
            ++cue;
            continue;
        }
        if (notes_left == 0 && bank.sounding() == 0) {
            return bank.sound_end();
        }
        const int count = static_cast<int>(
            std::min<std::uint64_t>(std::min(due, limit) - samples, driver::BLOCK_SAMPLES));
        if (sink != nullptr) {
            bank.mix_block(block, count);
            (*sink)(static_cast<const double*>(block), count);
        } else {
            bank.advance_block(block, count);
        }
        samples += static_cast<std::uint64_t>(count);
    }
    return bank.sounding() == 0 ? bank.sound_end() : limit;
}

}  // namespace player
