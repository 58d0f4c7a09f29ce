// The output sample format: unsigned 8-bit mono, 128 for silence, at
// SAMPLE_RATE samples a second, and how the bank's mix becomes a byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace driver {

// The mix on the byte's scale: divided by 8, so that two oscillators at
// full scale (2 x 128 / 8 = 32) take an eighth of the range and sixteen
// (2048 / 8 = 256) overflow it.
inline double scaled_mix(double mix) { return mix / 8.0; }

// The byte of one mixed sample: the scaled mix truncated toward zero,
// clamped to -127 ... 127, offset by 128; the result is 1 to 255, never 0.
// The clamps test the scaled double, before it is made an integer: that
// gives the bytes of clamping the truncated integer (anything from 127 up
// to 128 truncates to 127, and anything between -128 and -127 to -127),
// and a mix beyond the 16-bit integer's range, which a gain or thousands of
// voices can make, is clamped like any other rather than wrapped.
// `clipped` tells whether a clamp acted.
struct SampleByte {
    std::uint8_t byte;
    bool clipped;
};

inline SampleByte sample_byte(double mix) {
    const double value = scaled_mix(mix);
    if (value >= 128.0) {
        return {255, true};
    }
    if (value < -127.0) {
        return {1, true};
    }
    return {static_cast<std::uint8_t>(static_cast<std::int16_t>(value) + 128), false};
}

inline std::uint8_t to_byte(double mix) { return sample_byte(mix).byte; }

// The bytes of mixes under a gain, a block at a time, counted as a write
// counts them: each mix multiplied by `gain` (a factor: 1.0 changes no
// byte) and made the byte sample_byte() makes of it; the samples where a
// clamp acted, and the extremes of the mix before the gain, what
// clip_free_gain_db() takes. The counts run on over every block made.
struct MixBytes {
    double gain = 1.0;
    std::uint64_t clipped = 0;
    double highest = 0.0;
    double lowest = 0.0;

    // Makes bytes[0..count) of mixes[0..count), through the widest kernel
    // this CPU runs.
    void operator()(const double* mixes, int count, std::uint8_t* bytes);
};

// The ways of making a block of bytes, each giving every byte and count
// that the others give: `plain` is sample_byte() a sample at a time and
// runs everywhere; the others work on two, four or eight mixes at once, on
// x86-64 (where SSE2 is always there) and on CPUs with AVX2 or AVX-512.
enum class ByteKernel : std::uint8_t { plain, sse2, avx2, avx512 };
inline constexpr ByteKernel BYTE_KERNELS[] = {ByteKernel::plain, ByteKernel::sse2, ByteKernel::avx2,
                                              ByteKernel::avx512};
// The kernel's name: plain, sse2, avx2 or avx512.
const char* byte_kernel_name(ByteKernel kernel);
// True when this build has the kernel and this CPU can run it.
bool byte_kernel_available(ByteKernel kernel);
// What MixBytes does, through `kernel`, which must be available.
void make_bytes(ByteKernel kernel, MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes);

// The factor of a gain of `db` decibels; 0 dB is exactly 1.0.
inline double gain_factor(double db) { return std::pow(10.0, db / 20.0); }

// The gains a user may ask for, and one the choice of a clip-free gain
// stops at, in dB.
inline constexpr double MAX_GAIN_DB = 60.0;

// The largest gain, in whole hundredths of a dB up to MAX_GAIN_DB, at
// which mixes from `lowest` to `highest` (lowest <= 0 <= highest) give no
// clipped byte. A gain given with two decimals is the very one tested.
inline double clip_free_gain_db(double highest, double lowest) {
    // Near the answer: a scaled mix below 128 truncates to 127 at most, and
    // one at -127 or above is not clamped. One hundredth above it, down to
    // the first gain that passes the byte format's own test.
    const double room = std::min(highest > 0.0 ? 128.0 / scaled_mix(highest) : 1e300,
                                 lowest < 0.0 ? 127.0 / scaled_mix(-lowest) : 1e300);
    long hundredths = 1 + static_cast<long>(std::floor(std::min(MAX_GAIN_DB, 20.0 * std::log10(room)) * 100.0));
    hundredths = std::min(hundredths, static_cast<long>(MAX_GAIN_DB * 100.0));
    const auto clips = [&](long h) {
        const double factor = gain_factor(static_cast<double>(h) / 100.0);
        return sample_byte(highest * factor).clipped || sample_byte(lowest * factor).clipped;
    };
    while (clips(hundredths)) {
        --hundredths;
    }
    return static_cast<double>(hundredths) / 100.0;
}

}  // namespace driver
