// The output sample format: unsigned 8-bit mono, 128 for silence, at
// SAMPLE_RATE samples a second, and how the bank's mix becomes a byte.
#pragma once

#include <cstdint>

namespace driver {

// The mix on the byte's scale: divided by 8, so that two oscillators at
// full scale (2 x 128 / 8 = 32) take an eighth of the range and sixteen
// (2048 / 8 = 256) overflow it.
inline double scaled_mix(double mix) { return mix / 8.0; }

// The byte of one mixed sample: the scaled mix truncated toward zero,
// clamped to -127 ... 127, offset by 128; the result is 1 to 255, never 0.
// The upper clamp tests the truncated integer and the lower one the scaled
// double, yet they give the bytes of clamping the integer on both sides,
// since anything between -128 and -127 truncates to -127 anyway.
// `clipped` tells whether a clamp acted.
struct SampleByte {
    std::uint8_t byte;
    bool clipped;
};

inline SampleByte sample_byte(double mix) {
    const double value = scaled_mix(mix);
    auto intvalue = static_cast<std::int16_t>(value);
    bool clipped = true;
    if (intvalue > 127) {
        intvalue = 127;
    } else if (value < -127.0) {
        intvalue = -127;
    } else {
        clipped = false;
    }
    return {static_cast<std::uint8_t>(intvalue + 128), clipped};
}

inline std::uint8_t to_byte(double mix) { return sample_byte(mix).byte; }

// A sink of mixed samples made from a sink of bytes: each mix goes on as
// its byte.
template <class ByteSink>
auto byte_sink_adapter(ByteSink&& sink) {
    return [&sink](double mix) { return sink(to_byte(mix)); };
}

}  // namespace driver
