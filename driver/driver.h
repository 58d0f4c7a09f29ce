// The render driver: the song clock, the event cursor and the round-robin
// choice of oscillator. Every event due is started before the next sample;
// between events the bank mixes a block of samples at a time.
#pragma once

#include <cstdint>

#include "driver/song_clock.h"
#include "driver/song_tables.h"
#include "synth/oscillator_bank.h"

namespace driver {

// Samples mixed at a time between two events.
inline constexpr int BLOCK_SAMPLES = 256;

// The same driver for both widths of song: the widths of the clock and the
// cursor change, nothing else; the built-in tables are played as Driver.
template <class SongType>
class BasicDriver {
public:
    using Tick = typename SongType::TickType;

    BasicDriver(const SongType& song, synth::OscillatorBank& bank) : song_(song), bank_(bank) {}

    // True when the next event's tick has been reached.
    bool event_due() const { return time >= song_.times[event_index]; }
    // Starts the next event on oscillator next_osc and moves both cursors on.
    // Returns false once the last event has been started: the run is over.
    bool start_event();
    // Moves the clock by one sample, then mixes that sample and returns it.
    double next_sample();
    // Length of the next block: the samples up to the next event, at most
    // BLOCK_SAMPLES of them; only while event_due() is false.
    int next_block_length() const;
    // The same as next_sample() called `count` times, into out[0..count);
    // count must not pass the next event.
    void next_samples(double* out, int count);

    // Where the driver stands: with the bank's state, all a run's next
    // samples depend on.
    struct Cursor {
        std::uint8_t next_osc;
        std::uint16_t ticks;
        Tick time;
        Tick event_index;
        Tick stolen;
    };
    Cursor cursor() const { return {next_osc, ticks, time, event_index, stolen}; }
    void go_to(const Cursor& at) {
        next_osc = at.next_osc;
        ticks = at.ticks;
        time = at.time;
        event_index = at.event_index;
        stolen = at.stolen;
    }

    std::uint8_t next_osc = 0;  // oscillator the next event takes
    std::uint16_t ticks = 0;    // samples counted within the current tick
    Tick time = 0;              // song position in ticks
    Tick event_index = 0;       // next event in the song tables
    Tick stolen = 0;            // notes started on an oscillator still sounding, cutting it off

private:
    const SongType song_;
    synth::OscillatorBank& bank_;
};
using Driver = BasicDriver<Song>;
using LongDriver = BasicDriver<LongSong>;

// The event loop of every run of a song: each event is started as it falls
// due, all those of a tick before the next sample, after `before_event()`
// has seen the driver and the bank as the event finds them; between events
// `mix(count)` is called with the length of the next block (at most
// BLOCK_SAMPLES, never past the next event), and must move the driver on by
// exactly `count` samples, by next_samples() or by next_sample() `count`
// times, and return false to end the run there. Returns true once the end
// marker is started, false when mix() ended the run.
template <class SongType, class BeforeEvent, class Mix>
bool run_song(BasicDriver<SongType>& driver, BeforeEvent&& before_event, Mix&& mix) {
    for (;;) {
        if (driver.event_due()) {
            before_event();
            if (!driver.start_event()) {
                return true;
            }
            continue;
        }
        if (!mix(driver.next_block_length())) {
            return false;
        }
    }
}

// Plays the song to its end, handing every block of mixed samples,
// unscaled, to `sink`, a callable taking (const double* block, int count)
// that returns false when it could not take them; the run stops there and
// play() returns false. Events due at the same tick are all started before
// the next sample; a block holds the samples between two events, at most
// BLOCK_SAMPLES of them, so the bank's state seen from the sink is that at
// the end of the block.
template <class SongType, class Sink>
bool play(BasicDriver<SongType>& driver, Sink&& sink) {
    double block[BLOCK_SAMPLES];
    return run_song(
        driver, [] {},
        [&](int count) {
            driver.next_samples(block, count);
            return sink(static_cast<const double*>(block), count);
        });
}

// Where a play of a driver stands between two blocks: the samples handed
// on before it, the bank's state and the driver's cursor, all its next
// samples depend on.
template <class SongType>
struct BasicPlace {
    std::uint64_t samples = 0;
    synth::OscillatorState oscillators{};
    typename BasicDriver<SongType>::Cursor cursor{};
};
using Place = BasicPlace<Song>;
using LongPlace = BasicPlace<LongSong>;

// play() from `from`, a place a play of this driver kept (null for the
// start, from a bank the caller has reset), handing on the same blocks a
// play from the start hands on from there. After each block the sink took,
// with `samples` handed on so far in all, if wants(samples) holds, the
// place there is handed to keep(BasicPlace&&).
template <class SongType, class Sink, class Wants, class Keep>
bool play_from(BasicDriver<SongType>& driver, synth::OscillatorBank& bank, const BasicPlace<SongType>* from,
               Sink&& sink, Wants&& wants, Keep&& keep) {
    std::uint64_t samples = 0;
    if (from != nullptr) {
        bank.restore(from->oscillators);
        driver.go_to(from->cursor);
        samples = from->samples;
    }
    return play(driver, [&](const double* block, int count) {
        if (!sink(block, count)) {
            return false;
        }
        samples += static_cast<std::uint64_t>(count);
        if (wants(samples)) {
            keep(BasicPlace<SongType>{samples, bank.state(), driver.cursor()});
        }
        return true;
    });
}

// Keeps no place of a play: what a play never taken up again from the
// middle passes (Player::play()).
struct NoPlaces {
    bool wants(std::uint64_t) const { return false; }
    template <class Place>
    void keep(Place&&) const {}
};

}  // namespace driver
