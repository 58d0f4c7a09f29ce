// The song clock: a tick is a fixed number of output samples; the built-in
// tables count song positions, events and ticks in 16 bits, a piece played
// at run time in 32.
#pragma once

#include <cstdint>

#include "synth/tuning.h"

namespace driver {

// Output samples a tick, about 381.1 ticks a second. The name is that of
// the limit of the driver's sample counter `ticks`, which wraps at it.
inline constexpr std::uint32_t TICKS_LIMIT = 82;
// The last tick the 16-bit song clock reaches, about 172 s.
inline constexpr std::uint32_t MAX_TICK = 65535;
// The most events a song can hold, its end marker included: the event
// cursor is 16 bits.
inline constexpr std::uint32_t MAX_EVENTS = 65535;
// The last tick of the 32-bit song clock a piece played at run time may
// reach: its samples, and a WAVE file's sizes with them, still fit in 32
// bits. 52,377,649 ticks, 38.2 hours.
inline constexpr std::uint32_t MAX_LONG_TICK = (0xFFFFFFFFu - 44u) / TICKS_LIMIT;

// The length of a tick in microseconds, 2624: a whole number, so that MIDI
// times convert to ticks in exact integer arithmetic.
inline constexpr std::uint32_t TICK_MICROSECONDS = TICKS_LIMIT * 1000000u / synth::SAMPLE_RATE;
static_assert(TICK_MICROSECONDS * synth::SAMPLE_RATE == TICKS_LIMIT * 1000000u);

// The length in seconds of `ticks` song ticks.
constexpr double song_seconds(double ticks) { return ticks * TICKS_LIMIT / synth::SAMPLE_RATE; }

}  // namespace driver
