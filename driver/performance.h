// A piece played as written: its notes with their ends and velocities, the
// pedal and the pitch bends, on the 32-bit song clock, and the driver that
// plays them on the expressive bank.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "synth/expressive_bank.h"

namespace driver {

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

// Plays `cues`, in order of tick and ending with the end marker, on `bank`,
// handing every mixed sample, unscaled, to `sink` as play() does: a cue at
// tick T acts after T x TICKS_LIMIT samples, all cues of a tick before the
// next sample, and the end marker ends the run.
template <class Sink>
bool perform(const std::vector<Cue>& cues, synth::ExpressiveBank& bank, Sink&& sink) {
    double block[BLOCK_SAMPLES];
    std::uint64_t samples = 0;
    for (const Cue* cue = cues.data();;) {
        const std::uint64_t due = std::uint64_t{cue->tick} * TICKS_LIMIT;
        if (due <= samples) {
            if (!apply(*cue, bank)) {
                return true;
            }
            ++cue;
            continue;
        }
        const int count = static_cast<int>(std::min<std::uint64_t>(due - samples, BLOCK_SAMPLES));
        bank.mix_block(block, count);
        samples += static_cast<std::uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            if (!sink(block[i])) {
                return false;
            }
        }
    }
}

}  // namespace driver
