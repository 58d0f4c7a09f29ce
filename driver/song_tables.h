// A song as the driver plays it: two parallel event tables on the song
// clock, in either width of tick. The MIDI converter makes them and the
// driver plays them; this header needs neither.
#pragma once

#include <cstdint>

#include "driver/song_clock.h"

namespace driver {

// A song as two parallel event tables: event k starts at tick times[k] with
// note pitches[k]. The ticks never decrease, and the last event, the end
// marker, ends the run: it is started but never heard. `Tick` is the width
// of the ticks, of the song clock and of the event cursor.
template <class Tick>
struct SongTables {
    using TickType = Tick;
    const Tick* times;
    const std::uint16_t* pitches;
    Tick event_count;
};
// The built-in tables' song: 16-bit ticks and events, up to MAX_TICK.
using Song = SongTables<std::uint16_t>;
// A song played at run time: 32-bit ticks and events, up to MAX_LONG_TICK.
using LongSong = SongTables<std::uint32_t>;

// The samples a song lasts: TICKS_LIMIT for each tick up to its end marker.
template <class Tick>
std::uint64_t song_samples(const SongTables<Tick>& song) {
    return std::uint64_t{song.times[song.event_count - 1]} * TICKS_LIMIT;
}

}  // namespace driver
