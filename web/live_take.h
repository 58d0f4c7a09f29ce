// The synthesizer played live: notes and the pedal as they come, each
// applied at the next tick of the song clock on an expressive bank, and
// recorded as the take, a Standard MIDI File whose render by render_midi
// --expressive, with the same options, is byte for byte what was played.
//
// The take's bytes are those player::play_cues() makes of the take's cues: a
// cue acts at its tick, and the bank mixes, from each cue on, blocks of
// driver::BLOCK_SAMPLES up to the next cue, whose partition the release's
// fall depends on. Played live, the next cue is not known when a block is
// mixed, so each block is mixed ahead on a copy of the bank and handed out a
// tick at a time; a cue inside it drops the copy, and the bank mixes the
// block up to the cue (the very samples already handed out) before taking
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "midi/convert.h"
#include "midi/writer.h"
#include "player/player.h"
#include "synth/expressive_bank.h"
#include "synth/oscillator_bank.h"

namespace web {

// What became of an event played, as the take's conversion would treat it.
enum class Played {
    taken = 0,    // applied, and recorded in the take
    channel = 1,  // on channel 10, percussion, without --percussion: dropped
    range = 2,    // a note outside the pitch table after the shift, without --fold-octaves
    crowded = 3,  // a note beyond the voices already started at its tick
};

class LiveTake {
public:
    // `bank` must be started and outlive the take; it is tuned here as the
    // player tunes it. `options` are the converter's as
    // player::conversion_options_for() makes them under --expressive, and
    // `choices` render_midi's own (their tuning is used).
    LiveTake(synth::OscillatorBank& bank, const midi::Options& options, const player::Choices& choices);

    // Events, applied before the next tick is made. A note-on's velocity is
    // 1 to 127; a controller 64 value of 64 or more puts the pedal down.
    Played note_on(int channel, int key, int velocity);
    Played note_off(int channel, int key);
    Played pedal(int channel, int value);

    // The mixes of the next tick, driver::TICKS_LIMIT of them, unscaled, as
    // the player hands them to its sink: silence until the take's first
    // event, the take's from there on.
    void next_tick(double* out);

    // Whether an event has been taken; the take starts at the first.
    bool started() const { return bank_ != nullptr; }
    // The take's ticks so far: the tick the next event is taken at.
    std::uint32_t tick() const { return static_cast<std::uint32_t>(handed_ / driver::TICKS_LIMIT); }
    // The take as a Standard MIDI File: one track, whose file ticks are song
    // ticks, every event taken at its tick in the order taken.
    midi::Bytes file() const;

private:
    Played take(std::uint8_t status, int channel, int first, int second);
    void settle();

    synth::OscillatorBank& tables_;
    midi::Options options_;
    double wavetable_frequency_;
    // The bank at `mixed_` samples of the take, and its copy mixed ahead
    // to `ahead_end_`, whose mixes, from `mixed_` on, are in `ahead_mixes_`.
    std::unique_ptr<synth::ExpressiveBank> bank_;
    std::unique_ptr<synth::ExpressiveBank> ahead_;
    double ahead_mixes_[driver::BLOCK_SAMPLES] = {};
    std::uint64_t mixed_ = 0;
    std::uint64_t ahead_end_ = 0;
    std::uint64_t handed_ = 0;  // samples of the take handed out
    // The notes taken at the tick `crowd_tick_`.
    std::uint32_t crowd_tick_ = 0;
    int crowd_ = 0;
    struct Event {
        std::uint32_t tick;
        std::uint8_t status;
        std::uint8_t first;
        std::uint8_t second;
    };
    std::vector<Event> events_;
};

}  // namespace web
