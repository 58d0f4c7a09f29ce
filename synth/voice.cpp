/*
 * Turns decibels and envelope positions into natural-log exponents, where gains combine by
 * addition, while cycles and drum hits carry running levels multiplied once a sample. What a run
 * changes goes back to the caller by reference or return value, so consecutive runs continue one
 * sound. A drum's state comes from start_drum(), is advanced by add_drum_run(), and may be cut
 * short by choke_drum() between runs.
 */
#include "synth/voice.h"

#include <algorithm>

#include "synth/sustain_paths.h"

namespace synth {
// Minus 20 dB gives -2.3026, whose exp is 0.1.
double db_exponent(double db) { return db / 20.0 * std::log(10.0); }

double velocity_db(int velocity) { return VELOCITY_CURVE_DB * std::log10(velocity / FULL_VELOCITY); }

// Negative, about -0.00442: 6.9078 spread over 1563 samples.
double release_step() { return -db_exponent(RELEASE_DB) / RELEASE_SAMPLES; }

void sustain_exponents(const Instrument& instrument, std::uint32_t position, double log_level, int count,
                       double* into) {
    offset_exponents(into, instrument.envelope + position, log_level, count);
}

void released_exponents(const Instrument& instrument, std::uint32_t position, double offset, const double* ramp,
                        int count, double* into) {
    const std::uint32_t end = instrument.envelope_length;
    const std::uint32_t from = std::min(position, end);
    // With 46875 positions, position 46870 and count 8, five exponents come from the envelope and
    // three repeat the last. A position past the end is clamped first, so the subtraction cannot
    // wrap.
    const int in_decay = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count), end - from));
    ramped_exponents(into, instrument.envelope + from, offset, ramp, in_decay);
    for (int k = in_decay; k < count; ++k) {
        into[k] = instrument.envelope[end - 1] + offset + ramp[k];
    }
}

double add_cycle_run(double* out, int count, const std::int8_t* cycle, std::uint32_t& phase, std::uint32_t increment,
                     double level, double ratio, double gain) {
    std::uint32_t at = phase;
    for (int k = 0; k < count; ++k) {
        at += increment;
        // Gain stays out of the running level, so the returned level can start the next run
        // without applying it twice.
        out[k] += cycle_sample(cycle, at) * (level * gain);
        level *= ratio;
    }
    phase = at;
    return level;
}

// Phase, clock and register keep their defaults, so equal hits start identically.
DrumState start_drum(const DrumHit& hit) {
    DrumState drum;
    drum.cycle = hit.cycle;
    drum.tone_increment = hit.tone_increment;
    drum.tone_glide = hit.tone_glide;
    drum.glide_left = hit.glide_samples;
    drum.tone_level = hit.tone_level;
    drum.tone_ratio = hit.tone_ratio;
    drum.noise_step = hit.noise_step;
    drum.highpass = hit.highpass;
    drum.noise_level = hit.noise_level;
    drum.noise_ratio = hit.noise_ratio;
    drum.left = hit.length;
    return drum;
}

void choke_drum(DrumState& drum, std::uint32_t samples, double ratio) {
    // The minimum means a choke never lengthens a hit.
    drum.left = std::min(drum.left, samples);
    drum.tone_ratio = ratio;
    drum.noise_ratio = ratio;
}

namespace {

// `count` samples of a hit whose tone glides by `glide` a sample.
void drum_samples(double* out, int count, DrumState& d, double glide, double gain) {
    constexpr std::uint64_t WHOLE_STEP = std::uint64_t{1} << 32;
    std::uint32_t phase = d.tone_phase;
    double increment = d.tone_increment;
    double tone_level = d.tone_level;
    std::uint64_t clock = d.noise_clock;
    std::uint32_t noise = d.noise;
    double last = d.noise_last;
    double noise_level = d.noise_level;
    const bool tone = d.cycle != nullptr && tone_level != 0.0;
    for (int k = 0; k < count; ++k) {
        double sample = 0.0;
        if (tone) {
            // Going through 64 bits lets increments of 2^32 or more wrap, dropping whole cycles.
            phase += static_cast<std::uint32_t>(static_cast<std::uint64_t>(increment));
            sample = cycle_sample(d.cycle, phase) * tone_level;
            tone_level *= d.tone_ratio;
            increment *= glide;
        }
        clock += d.noise_step;
        if (clock >= WHOLE_STEP) {
            // The remainder carries over: a noise_step of 2^31 steps the register every second
            // sample.
            clock -= WHOLE_STEP;
            // For example, 1 becomes 16384, while 3 becomes 1.
            noise = (noise >> 1) | (((noise ^ (noise >> 1)) & 1u) << 14);
        }
        const double value = (noise & 1u) != 0 ? 1.0 : -1.0;
        sample += (value - d.highpass * last) * noise_level;
        last = value;
        noise_level *= d.noise_ratio;
        out[k] += sample * gain;
    }
    d.tone_phase = phase;
    d.tone_increment = increment;
    d.tone_level = tone_level;
    d.noise_clock = clock;
    d.noise = static_cast<std::uint16_t>(noise);
    d.noise_last = last;
    d.noise_level = noise_level;
}

}  // namespace

void add_drum_run(double* out, int count, DrumState& drum, double gain) {
    // With 100 glide samples left and count 256, 100 glide and 156 hold the pitch reached.
    const int gliding = static_cast<int>(std::min<std::uint32_t>(drum.glide_left, static_cast<std::uint32_t>(count)));
    drum_samples(out, gliding, drum, drum.tone_glide, gain);
    drum_samples(out + gliding, count - gliding, drum, 1.0, gain);
    drum.glide_left -= static_cast<std::uint32_t>(gliding);
    drum.left -= static_cast<std::uint32_t>(count);
}

}  // namespace synth
