// The song clock, the round-robin choice of oscillator and the byte
// conversion, shown on small fixture songs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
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

// Every way of making a block of bytes gives, byte for byte, what
// sample_byte() gives a sample at a time, and the same clipped count and
// extremes, to the bit, for mixes at and beside every clamp's edge, beyond
// any range, tiny and signed zeros, and noise that clips now and then;
// under gains of 0, +-3 and +-60 dB; in blocks of every length from 0 to
// 40 (a kernel's tail) and of 256, each block's counts running on from
// the last.
TEST(MixBytes, EveryKernelMakesTheBytesAndCountsOfSampleByte) {
    std::vector<double> mixes;
    for (const double edge : {1024.0, 1016.0, -1016.0, -1024.0, 8.0, -8.0}) {
        for (const double at : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2 * edge)}) {
            mixes.push_back(at);
        }
    }
    const double extremes[] = {0.0,      -0.0,  1e-310, -1e-310, 1e300, -1e300, std::numeric_limits<double>::max(),
                               262136.0, 2.5e9, -2.5e9, 7.99,    -7.99};
    mixes.insert(mixes.end(), std::begin(extremes), std::end(extremes));
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 400.0);
    while (mixes.size() < 5000) {
        mixes.push_back(noise(random));
    }
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n) {
        lengths.push_back(n);
    }
    while (lengths.size() < 60) {
        lengths.push_back(driver::BLOCK_SAMPLES);
    }

    const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const double db : {0.0, 3.0, -3.0, 60.0, -60.0}) {
        driver::MixBytes expected{driver::gain_factor(db)};
        std::vector<std::uint8_t> expected_bytes;
        for (const double mix : mixes) {
            expected.highest = mix > expected.highest ? mix : expected.highest;
            expected.lowest = mix < expected.lowest ? mix : expected.lowest;
            const driver::SampleByte b = driver::sample_byte(mix * expected.gain);
            expected.clipped += b.clipped;
            expected_bytes.push_back(b.byte);
        }
        for (const driver::ByteKernel kernel : driver::BYTE_KERNELS) {
            if (!driver::byte_kernel_available(kernel)) {
                continue;
            }
            const std::string name = std::string(driver::byte_kernel_name(kernel)) + ", " + std::to_string(db) + " dB";
            driver::MixBytes made{expected.gain};
            std::vector<std::uint8_t> bytes(mixes.size(), 0);
            std::size_t at = 0;
            for (std::size_t k = 0; at < mixes.size(); ++k) {
                const int n = static_cast<int>(std::min<std::size_t>(lengths[k % lengths.size()], mixes.size() - at));
                driver::make_bytes(kernel, made, mixes.data() + at, n, bytes.data() + at);
                at += static_cast<std::size_t>(n);
            }
            std::size_t differing = 0;
            for (std::size_t i = 0; i < mixes.size(); ++i) {
                differing += bytes[i] != expected_bytes[i];
            }
            EXPECT_EQ(differing, 0u) << name;
            EXPECT_EQ(made.clipped, expected.clipped) << name;
            EXPECT_TRUE(same_bits(made.highest, expected.highest)) << name << ": " << made.highest;
            EXPECT_TRUE(same_bits(made.lowest, expected.lowest)) << name << ": " << made.lowest;
        }
        EXPECT_GT(expected.clipped, 0u);
    }
    // The plain kernel runs everywhere, and so does SSE2 on any x86-64.
    EXPECT_TRUE(driver::byte_kernel_available(driver::ByteKernel::plain));
#if defined(__x86_64__)
    EXPECT_TRUE(driver::byte_kernel_available(driver::ByteKernel::sse2));
#endif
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

// The song played on the fixture bank into /dev/full, where every write
// fails with ENOSPC, as render writes it.
driver::SongWrite write_to_full_disk(driver::Driver& driver, std::uint32_t samples) {
    static const volatile std::sig_atomic_t no_stop = 0;
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const driver::SongWrite result = driver::write_mixes_fd(
        fd, driver::OutputFormat::raw, samples, 1.0, [&](auto&& sink) { return driver::play(driver, sink); }, &no_stop);
    close(fd);
    return result;
}

TEST_F(FixtureSong, WriteStopsAtTheFirstFailedWrite) {
    const std::uint16_t times[] = {0, 1000};  // 82000 bytes
    const std::uint16_t pitches[] = {60, 0};
    driver::Driver driver(driver::Song{times, pitches, 2}, bank);
    const driver::SongWrite result = write_to_full_disk(driver, 82000);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(result.samples_written, 0u);
    // The first gathered block's write fails, and the run goes no further
    // than the block of samples that did not fit beside it.
    EXPECT_LE(driver.time * driver::TICKS_LIMIT + driver.ticks,
              driver::BlockWriter::BLOCK_BYTES + driver::BLOCK_SAMPLES);
    EXPECT_EQ(driver.event_index, 1);
}

TEST_F(FixtureSong, WriteReportsAFailedFinalFlush) {
    const std::uint16_t times[] = {0, 1};  // 82 bytes, all gathered before the one write
    const std::uint16_t pitches[] = {60, 0};
    driver::Driver driver(driver::Song{times, pitches, 2}, bank);
    const driver::SongWrite result = write_to_full_disk(driver, 82);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(driver.event_index, 2);  // the whole song was played
}

}  // namespace
