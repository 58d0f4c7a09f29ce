// The tables of --instruments: each General MIDI program family's attack
// and the single cycles its sustain reads, one a band of notes, and two
// cycles the drum kit's tones read. Their contents live in the generated
// data/instruments.cpp; tools/make_instruments writes it and nothing else
// edits it.
#pragma once

#include <cstdint>

namespace tables {

// The program families: General MIDI's 128 programs, eight a family.
inline constexpr std::uint32_t family_count = 16;

// Each family's attack: three cycles of 804 samples, the sustain wave's
// period at phase increment 1, read as the built-in attack is read.
inline constexpr std::uint32_t family_attack_length = 3 * 804;
// Family f's attack is family_attack_length samples from
// f x family_attack_length.
extern const std::int8_t family_attacks[family_count * family_attack_length];

// One cycle of a sustain wave: cycle_length samples, then the first one
// again, so that interpolation past the last one needs no wrap.
inline constexpr std::uint32_t cycle_length = 256;
inline constexpr std::uint32_t cycle_entries = cycle_length + 1;
// Bands of notes a family's sustain keeps a cycle for: the higher the
// band, the fewer harmonics, so that none folds back past half the sample
// rate.
inline constexpr std::uint32_t cycle_bands = 6;
// The drum kit's tone cycles, after the families': a sine, and a hollow
// square of odd harmonics.
inline constexpr std::uint32_t drum_cycle_count = 2;
inline constexpr std::uint32_t cycle_count = family_count * cycle_bands + drum_cycle_count;
// Family f's cycle for band b starts at entry (f x cycle_bands + b) x
// cycle_entries; drum cycle d at (family_count x cycle_bands + d) x
// cycle_entries.
extern const std::int8_t cycles[cycle_count * cycle_entries];

}  // namespace tables
