// A piece played as written: its notes with their ends and velocities, the
// pedal and the pitch bends, as cues on the 32-bit song clock; the cues of a
// converted MIDI file; and the cue player, which plays them on the
// expressive bank.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "synth/expressive_bank.h"

namespace player {

enum class Gesture : std::uint8_t {
    note_on,   // key, pitch and velocity
    note_off,  // key
    pedal,     // down or up: velocity 64 or above is down
    bend,      // semitones from the written pitch
    end,       // the end marker: the run ends here
};

// One thing the player does at tick `tick`.
struct Cue {
    std::uint32_t tick;
    Gesture gesture;
    std::uint8_t channel;   // 0 to 15
    std::uint8_t key;       // the file's note number, matching a note-off to its note
    std::uint8_t velocity;  // note_on: 1 to 127; pedal: the controller's value
    std::uint16_t pitch;    // note_on: the note the bank sounds, at most MAX_PITCH
    float semitones;        // bend
};

// Does what `cue` says on `bank`; false for the end marker, which ends the
// run.
inline bool apply(const Cue& cue, synth::ExpressiveBank& bank) {
    switch (cue.gesture) {
        case Gesture::note_on: bank.note_on(cue.channel, cue.key, cue.pitch, cue.velocity); break;
        case Gesture::note_off: bank.note_off(cue.channel, cue.key); break;
        case Gesture::pedal: bank.pedal(cue.channel, cue.velocity >= 64); break;
        case Gesture::bend: bank.bend(cue.channel, cue.semitones); break;
        case Gesture::end: return false;
    }
    return true;
}

// The bend range until RPN 0 sets one: two semitones either way.
inline constexpr double DEFAULT_BEND_RANGE = 2.0;

// What each channel's controllers have set so far, and the cue an
// expression event makes under it: a note-off, the pedal, or a bend in
// semitones under the channel's bend range, which data entry sets while
// RPN 0 is selected (semitones by controller 6, cents by 38).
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
// within one of its ticks), as ExpressionCues makes them, then the end
// marker.
std::vector<Cue> make_cues(const midi::ParsedFile& file, const midi::Conversion& song);

// Plays `cues`, in order of tick and ending with the end marker, on `bank`,
// handing every block of mixed samples, unscaled, to `sink` as
// driver::play() does: a cue at tick T acts after T x TICKS_LIMIT samples,
// all cues of a tick before the next sample, and the end marker ends the
// run; a block holds the samples between two cues, at most BLOCK_SAMPLES.
template <class Sink>
bool play_cues(const std::vector<Cue>& cues, synth::ExpressiveBank& bank, Sink&& sink) {
    double block[driver::BLOCK_SAMPLES];
    std::uint64_t samples = 0;
    for (const Cue* cue = cues.data();;) {
        const std::uint64_t due = std::uint64_t{cue->tick} * driver::TICKS_LIMIT;
        if (due <= samples) {
            if (!apply(*cue, bank)) {
                return true;
            }
            ++cue;
            continue;
        }
        const int count = static_cast<int>(std::min<std::uint64_t>(due - samples, driver::BLOCK_SAMPLES));
        bank.mix_block(block, count);
        samples += static_cast<std::uint64_t>(count);
        if (!sink(static_cast<const double*>(block), count)) {
            return false;
        }
    }
}

}  // namespace player
