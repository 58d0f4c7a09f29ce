// The song clock, the round-robin choice of oscillator and the byte
// conversion, shown on small fixture songs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "tests/song_bytes.h"

namespace {

TEST(ToByte, TruncatesThenClamps) {
    struct Case {
        double scaled;
        int byte;
    };
    // From 32767 on, past the 16-bit integer's range, as a gain or thousands
    // of voices may take the mix: still clamped, never wrapped.
    const Case cases[] = {
        {0.9, 128},   {-0.9, 128},    {0.0, 128},     {1.0, 129},    {-1.0, 127},     {127.9, 255}, {128.0, 255},
        {200.0, 255}, {256.0, 255},   {-127.0, 1},    {-127.5, 1},   {-140.0, 1},     {-256.0, 1},  {116.99, 244},
        {-126.99, 2}, {32767.0, 255}, {40000.0, 255}, {-40000.0, 1}, {254000.0, 255}, {-1e12, 1},   {1e12, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driver::to_byte(c.scaled * 8.0), c.byte) << c.scaled;
        EXPECT_EQ(driver::sample_byte(c.scaled * 8.0).clipped, c.scaled >= 128.0 || c.scaled < -127.0) << c.scaled;
    }
}

// Renders fixture songs on an attack table of constant 80, so that while
// every note is in its attack each sounding oscillator adds exactly 10 to the
// byte: the bytes count the oscillators.
class FixtureSong : public ::testing::Test {
protected:
    void SetUp() override { bank.start(attack.data()); }

    std::vector<std::uint8_t> render(const std::vector<std::uint16_t>& times,
                                     const std::vector<std::uint16_t>& pitches) {
        return play_bytes(driver::Song{times.data(), pitches.data(), static_cast<std::uint16_t>(times.size())}, bank);
    }

    static int sounding(std::uint8_t byte) { return (byte - 128) / 10; }

    std::vector<std::int8_t> attack = std::vector<std::int8_t>(tables::sizeof_wt, 80);
    synth::OscillatorBank bank;
};

TEST_F(FixtureSong, EventAtTickTStartsAfter82TBytes) {
    for (std::uint16_t tick : {0, 1, 7, 120}) {
        SetUp();
        const auto bytes = render({tick, 200}, {60, 0});
        const std::size_t before = 82u * tick;
        for (std::size_t i = 0; i < before; ++i) {
            ASSERT_EQ(bytes[i], 128) << "tick " << tick << " byte " << i;
        }
        EXPECT_EQ(sounding(bytes[before]), 1) << "tick " << tick;
    }
}

TEST_F(FixtureSong, EventsOfOneTickStartTogetherOnConsecutiveOscillators) {
    const auto bytes = render({3, 3, 3, 5, 9}, {50, 50, 62, 40, 0});
    EXPECT_EQ(sounding(bytes[82 * 3 - 1]), 0);
    EXPECT_EQ(sounding(bytes[82 * 3]), 3);  // all three before the next sample
    EXPECT_EQ(sounding(bytes[82 * 5]), 4);
    EXPECT_EQ(bank.increments[0], bank.increments[1]);
    EXPECT_EQ(bank.increments[2], bank.pitch_table.scale_table[74] / 38.0);
    EXPECT_EQ(bank.increments[3], bank.pitch_table.scale_table[52] / 38.0);
}

TEST_F(FixtureSong, SeventeenthEventRetakesTheFirstOscillator) {
    std::vector<std::uint16_t> times(16, 1);
    std::vector<std::uint16_t> pitches(16, 45);
    times.push_back(2);  // cuts off the note of event 0, still in its attack
    pitches.push_back(57);
    times.push_back(3);
    pitches.push_back(0);
    const auto bytes = render(times, pitches);
    EXPECT_EQ(bytes[82 * 2 - 1], 255);  // sixteen at 10 each, clamped
    EXPECT_EQ(bank.increments[0], bank.pitch_table.scale_table[69] / 38.0);
    EXPECT_NEAR(bank.phase_accu[0], 82 * bank.increments[0], 1e-9);          // restarted at tick 2
    EXPECT_EQ(bank.increments[1], bank.pitch_table.scale_table[12] / 38.0);  // the end marker's
    EXPECT_EQ(bank.phase_accu[1], 0.0);                                      // started, never mixed
    EXPECT_EQ(bank.increments[2], bank.pitch_table.scale_table[57] / 38.0);  // untouched
}

TEST_F(FixtureSong, EndMarkerFixesTheLengthAndIsNeverHeard) {
    for (std::uint16_t end : {0, 1, 2, 50, 51, 1000}) {
        SetUp();
        const auto bytes = render({0, end}, {72, 93});
        EXPECT_EQ(bytes.size(), 82u * end) << end;
        EXPECT_TRUE(bank.playing[1]);
        EXPECT_EQ(bank.phase_accu[1], 0.0);
    }
}

TEST_F(FixtureSong, LateEventStartsAtOnce) {
    const auto bytes = render({4, 2, 6}, {60, 60, 0});  // the second is already due
    EXPECT_EQ(sounding(bytes[82 * 4 - 1]), 0);
    EXPECT_EQ(sounding(bytes[82 * 4]), 2);
}

// A block refused ends the run there: nothing is mixed after it.
TEST_F(FixtureSong, RefusedBlockStopsTheRun) {
    const std::uint16_t times[] = {0, 100};  // 8200 samples, 33 blocks
    const std::uint16_t pitches[] = {60, 0};
    const driver::Song song{times, pitches, 2};
    driver::Driver driver(song, bank);
    int taken = 0;
    EXPECT_FALSE(driver::play(driver, [&](const double*, int count) {
        EXPECT_EQ(count, driver::BLOCK_SAMPLES);
        return ++taken < 3;
    }));
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(driver.time * driver::TICKS_LIMIT + driver.ticks, 3u * driver::BLOCK_SAMPLES);
    EXPECT_EQ(driver.event_index, 1);
}

// The built-in song played a block at a time gives the very bytes of the
// same song stepped one sample at a time.
TEST(BuiltInSong, BlocksGiveTheBytesOfSingleSamples) {
    const driver::Song song{tables::times, tables::pitches, tables::event_count};
    static synth::OscillatorBank blocks, singles;
    blocks.start(tables::wt_attack);
    singles.start(tables::wt_attack);

    std::vector<std::uint8_t> played;
    driver::Driver by_block(song, blocks);
    ASSERT_TRUE(driver::play(by_block, [&](const double* block, int count) {
        for (int i = 0; i < count; ++i) {
            played.push_back(driver::to_byte(block[i]));
        }
        return true;
    }));

    driver::Driver by_sample(song, singles);
    std::size_t i = 0;
    std::size_t differing = 0;
    driver::run_song(
        by_sample, [] {},
        [&](int count) {
            for (int s = 0; s < count; ++s) {
                const std::uint8_t byte = driver::to_byte(by_sample.next_sample());
                differing += i >= played.size() || played[i] != byte;
                ++i;
            }
            return true;
        });
    EXPECT_EQ(i, played.size());
    EXPECT_EQ(differing, 0u);
    for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
        EXPECT_EQ(blocks.phase_accu[osc], singles.phase_accu[osc]) << osc;
        EXPECT_EQ(blocks.envelope_positions[osc], singles.envelope_positions[osc]) << osc;
        EXPECT_EQ(blocks.playing[osc], singles.playing[osc]) << osc;
    }
}

// /dev/full behind a buffer of `size` bytes: every flush fails with ENOSPC.
struct FullDisk {
    explicit FullDisk(std::size_t size) : buffer(size), file(std::fopen("/dev/full", "wb")) {
        if (file != nullptr) {
            std::setvbuf(file, buffer.data(), _IOFBF, size);
        }
    }
    ~FullDisk() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    std::vector<char> buffer;
    std::FILE* file;
};

TEST_F(FixtureSong, WriteStopsAtTheFirstFailedWrite) {
    const std::uint16_t times[] = {0, 1000};  // 82000 bytes
    const std::uint16_t pitches[] = {60, 0};
    driver::Driver driver(driver::Song{times, pitches, 2}, bank);
    FullDisk full(1024);
    ASSERT_NE(full.file, nullptr);
    errno = 0;
    EXPECT_FALSE(driver::write_song(driver, full.file));
    EXPECT_EQ(errno, ENOSPC);
    // The buffer's first flush fails, and the run goes no further than the
    // block of samples that byte belonged to.
    EXPECT_LE(driver.time * driver::TICKS_LIMIT + driver.ticks, 1025u + driver::BLOCK_SAMPLES);
    EXPECT_EQ(driver.event_index, 1);
}

TEST_F(FixtureSong, WriteReportsAFailedFinalFlush) {
    const std::uint16_t times[] = {0, 1};  // 82 bytes, all taken by the buffer
    const std::uint16_t pitches[] = {60, 0};
    driver::Driver driver(driver::Song{times, pitches, 2}, bank);
    FullDisk full(4096);
    ASSERT_NE(full.file, nullptr);
    EXPECT_FALSE(driver::write_song(driver, full.file));
    EXPECT_EQ(driver.event_index, 2);  // the whole song was played
}

}  // namespace
