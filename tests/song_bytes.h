// Playing a song into bytes from a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "driver/sample_format.h"

// Every byte `song` plays on `bank`, which the caller has started.
template <class SongType>
std::vector<std::uint8_t> play_bytes(const SongType& song, synth::OscillatorBank& bank) {
    driver::BasicDriver<SongType> driver(song, bank);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(driver::song_samples(song));
    driver::MixBytes made;
    EXPECT_TRUE(driver::play(driver, [&](const double* block, int count) {
        const std::size_t at = bytes.size();
        bytes.resize(at + static_cast<std::size_t>(count));
        made(block, count, bytes.data() + at);
        return true;
    }));
    return bytes;
}
