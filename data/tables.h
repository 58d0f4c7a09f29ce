// The built-in tables: the song's two event tables and the two wavetables.
// Their contents live in the generated sources beside this header; the tools
// in tools/ write those sources and nothing else edits them.
#pragma once

#include <cstdint>

// Number of song events, the closing end marker included. It is defined
// with the song, which the build may take from another source than data/.
extern const std::uint16_t event_count;
// Length of the attack wavetable in samples.
inline constexpr std::uint32_t sizeof_wt = 5898;
// Length of the sustain wavetable: one period of the sustain sine.
inline constexpr std::uint32_t sizeof_wt_sustain = 804;

// Event k starts at tick times[k] with note number pitches[k]. The ticks
// never decrease; the last event is the end marker (note 0).
extern const std::uint16_t times[];
extern const std::uint16_t pitches[];

// The sampled onset of every note, read from index 0 upward.
extern const std::int8_t wt_attack[sizeof_wt];
// One period of the sine that continues the attack. The bank computes that
// sine itself, at fractional phases, and never reads this table: only its
// length, the sine's period, is used.
extern const std::int8_t wt_sustain[sizeof_wt_sustain];
