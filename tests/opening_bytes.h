// The opening of the built-in song's stream, checked twice: on the render
// program's whole output, and on a song of the first note alone played from
// the attack table.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// Bytes of silence (128) before the first byte the first note moves: 82 x
// 120 before its tick, then 17 while its attack is still too quiet.
inline constexpr std::size_t OPENING_SILENCE = 82 * 120 + 17;
// snapshot: the seven bytes after that silence, as first rendered from the
// attack table; a new table changes them.
inline constexpr std::uint8_t OPENING_ONSET[] = {126, 127, 129, 131, 130, 128, 129};

// Whether `bytes` open with that silence and then those seven bytes.
inline ::testing::AssertionResult opens_with_the_first_note(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < OPENING_SILENCE + std::size(OPENING_ONSET)) {
        return ::testing::AssertionFailure() << "only " << bytes.size() << " bytes";
    }
    for (std::size_t i = 0; i < OPENING_SILENCE; ++i) {
        if (bytes[i] != 128) {
            return ::testing::AssertionFailure() << "byte " << i + 1 << " is " << int{bytes[i]} << ", not 128";
        }
    }
    for (std::size_t i = 0; i < std::size(OPENING_ONSET); ++i) {
        const std::uint8_t byte = bytes[OPENING_SILENCE + i];
        if (byte != OPENING_ONSET[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << OPENING_SILENCE + i + 1 << " is " << int{byte} << ", not " << int{OPENING_ONSET[i]};
        }
    }
    return ::testing::AssertionSuccess();
}
