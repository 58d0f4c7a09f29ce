// The two wavetables, each beside its length. Their contents live in the
// generated data/wt_attack.cpp and data/wt_sustain.cpp; the tools in tools/
// write those sources and nothing else edits them.
#pragma once

#include <cstdint>

namespace tables {

// Length of the attack wavetable in samples.
inline constexpr std::uint32_t sizeof_wt = 5898;
// The sampled onset of every note, read from index 0 upward.
extern const std::int8_t wt_attack[sizeof_wt];

// Length of the sustain wavetable: one period of the sustain sine.
inline constexpr std::uint32_t sizeof_wt_sustain = 804;
// One period of the sine that continues the attack. The bank computes that
// sine itself, at fractional phases, and never reads this table: only its
// length, the sine's period, is used.
extern const std::int8_t wt_sustain[sizeof_wt_sustain];

}  // namespace tables
