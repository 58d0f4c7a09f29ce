// The performer's bytes, SAMPLE_RATE a second, as the float levels a JACK
// server plays at its own rate: by linear interpolation between two
// samples, in exact integer steps, so that at SAMPLE_RATE itself every
// level is a sample's own. The sample after a frame's time is taken before
// the frame is made, so each frame is one to two samples late.
#pragma once

#include <cstdint>

#include "synth/tuning.h"

namespace live {

// A byte's level: (byte - 128) / 128, so that 128 is silence and every
// byte is its level exactly, times 128, plus 128.
inline float level(std::uint8_t byte) { return static_cast<float>(byte - 128) / 128.0f; }

class Resampler {
public:
    explicit Resampler(std::uint32_t rate) : rate_(rate) {}

    // The samples taken from the source while the next `frames` frames
    // are made: those a message at frame `frames` of the period arrives
    // after.
    std::uint64_t samples_for(std::uint64_t frames) const { return (phase_ + frames * synth::SAMPLE_RATE) / rate_; }
    // Makes `frames` levels into `out` from the samples of `in`, which
    // holds samples_for(frames) of them.
    void run(const std::uint8_t* in, float* out, std::uint64_t frames) {
        for (std::uint64_t f = 0; f < frames; ++f) {
            phase_ += synth::SAMPLE_RATE;
            while (phase_ >= rate_) {
                phase_ -= rate_;
                before_ = after_;
                after_ = level(*in++);
            }
            out[f] = before_ + (after_ - before_) * (static_cast<float>(phase_) / static_cast<float>(rate_));
        }
    }

private:
    std::uint64_t rate_;
    std::uint64_t phase_ = 0;  // where the frame falls after `before_`, in 1 / rate_ of a sample
    float before_ = 0.0f;
    float after_ = 0.0f;
};

}  // namespace live
