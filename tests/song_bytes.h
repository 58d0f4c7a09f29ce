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
    EXPECT_TRUE(driver::play(driver, driver::byte_sink_adapter([&](std::uint8_t byte) {
                                 bytes.push_back(byte);
                                 return true;
                             })));
    return bytes;
}
