// The tempo map of a MIDI file: the time of each of its ticks, in song
// ticks and in seconds, from its division and its tempo changes.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/song_clock.h"
#include "midi/reader.h"

namespace midi {

// The song clock's ticks, SAMPLE_RATE / TICKS_LIMIT a second, of the file's
// ticks: exact rational arithmetic, so an event halfway between two song
// ticks always goes to the later one. Times far past the song clock's range
// saturate.
class TempoMap {
public:
    // `last_tick` is the last tick of the song clock the map serves:
    // MAX_TICK, or MAX_LONG_TICK for the 32-bit clock.
    TempoMap(const ParsedFile& file, std::uint32_t last_tick);

    // Song ticks at file tick `tick`, rounded to the nearest (halves up);
    // exact up to the last tick + 2, which also stands for any later time.
    std::uint64_t song_tick(std::uint64_t tick) const;

    // Seconds at file tick `tick`, for messages: not bounded by the song
    // clock, and not exact.
    double seconds(std::uint64_t tick) const;

private:
    struct Segment {
        std::uint64_t tick;
        std::uint64_t units;  // time at `tick`
        std::uint32_t tempo;
        double seconds;  // time at `tick`, for messages
    };

    const Segment& segment(std::uint64_t tick) const;
    std::uint64_t add(std::uint64_t base, std::uint64_t ticks, std::uint64_t rate) const;
    std::uint64_t units_at(std::uint64_t tick) const;

    bool smpte_ = false;
    std::uint64_t scale_ = 0;
    std::uint64_t divisor_ = 1;
    std::uint64_t cap_ = 0;
    double ticks_per_second_ = 1.0;         // SMPTE
    double microseconds_per_second_ = 1.0;  // of a quarter note's tempo, times ticks a quarter
    std::vector<Segment> segments_;
};

}  // namespace midi
