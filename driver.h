// The render driver: the song clock, the event cursor and the round-robin
// choice of oscillator, and the turning of each mixed sample into a byte.
#pragma once

#include <cstdint>
#include <cstdio>

#include "data/tables.h"
#include "synth/oscillator_bank.h"

// Output samples per tick of the song clock.
inline constexpr std::uint32_t TICKS_LIMIT = 82;

// A song as two parallel event tables: event k starts at tick times[k] with
// note pitches[k]. The last event ends the run; it is started but never heard.
struct Song {
    const std::uint16_t* times;
    const std::uint16_t* pitches;
    std::uint16_t event_count;
};

// Decay length of the sustain stage in output samples: 31250.0 x 1500.0, then
// divided by 1000.0.
double envelope_table_size();
// Frequency of the wavetables at phase increment 1: 31250 / 804 in unsigned
// integer division (38, the remainder dropped), as a float.
float sustain_frequency();

// Builds the pitch table, fills in the start-up constants and silences every
// oscillator: everything the bank needs before the first event.
void start_synth(PitchTable& pitch_table, const std::int8_t* attack, OscillatorBank& bank);

// Turns a scaled mix (the mix already divided by 8) into an output byte:
// truncated toward zero, clamped to -127 ... 127, offset by 128.
std::uint8_t to_byte(double value);

class Driver {
public:
    Driver(const Song& song, OscillatorBank& bank) : song_(song), bank_(bank) {}

    // True when the next event's tick has been reached.
    bool event_due() const { return time >= song_.times[event_index]; }
    // Starts the next event on oscillator next_osc and moves both cursors on.
    // Returns false once the last event has been started: the run is over.
    bool start_event();
    // Moves the clock by one sample, then mixes that sample and returns it
    // divided by 8.
    double next_sample();
    // Samples still to render before the next event is due; only while
    // event_due() is false.
    std::uint32_t samples_to_next_event() const {
        return song_.times[event_index] * TICKS_LIMIT - (time * TICKS_LIMIT + ticks);
    }
    // Length of the next block: the samples up to the next event, at most
    // BLOCK_SAMPLES of them; only while event_due() is false.
    int next_block_length() const;
    // The same as next_sample() called `count` times, into out[0..count);
    // count must not pass the next event.
    void next_samples(double* out, int count);

    std::uint8_t next_osc = 0;      // oscillator the next event takes
    std::uint16_t ticks = 0;        // samples counted within the current tick
    std::uint16_t time = 0;         // song position in ticks
    std::uint16_t event_index = 0;  // next event in the song tables

private:
    const Song song_;
    OscillatorBank& bank_;
};

// Samples mixed at a time between two events.
inline constexpr int BLOCK_SAMPLES = 256;

// Plays the song to its end, handing every byte to `sink`, a callable that
// takes a std::uint8_t and returns false when it could not take it. Events
// due at the same tick are all started before the next sample; the samples
// between two events are mixed a block at a time, which gives the very bytes
// of mixing them one by one. Returns false if the sink refused a byte; the
// run stops there.
template <class Sink>
bool play(Driver& driver, Sink&& sink) {
    double block[BLOCK_SAMPLES];
    for (;;) {
        if (driver.event_due()) {
            if (!driver.start_event()) {
                return true;
            }
            continue;
        }
        const int count = driver.next_block_length();
        driver.next_samples(block, count);
        for (int i = 0; i < count; ++i) {
            if (!sink(to_byte(block[i]))) {
                return false;
            }
        }
    }
}

// Plays the song into `out`, one fputc a byte, and flushes it at the end.
// Returns false at the first write or the final flush that fails, with errno
// telling why; the run stops there, with at most the rest of that block
// mixed and never written.
bool write_song(Driver& driver, std::FILE* out);
