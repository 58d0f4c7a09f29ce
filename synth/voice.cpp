#include "synth/voice.h"

#include <algorithm>

#include "synth/sustain_paths.h"

namespace synth {
double db_exponent(double db) { return db / 20.0 * std::log(10.0); }

double velocity_db(int velocity) { return VELOCITY_CURVE_DB * std::log10(velocity / FULL_VELOCITY); }

double release_step() { return -db_exponent(RELEASE_DB) / RELEASE_SAMPLES; }

void sustain_exponents(const Instrument& instrument, std::uint32_t position, double log_level, int count,
                       double* into) {
    offset_exponents(into, instrument.envelope + position, log_level, count);
}

void released_exponents(const Instrument& instrument, std::uint32_t position, double offset, const double* ramp,
                        int count, double* into) {
    const std::uint32_t end = instrument.envelope_length;
    const std::uint32_t from = std::min(position, end);
    const int in_decay = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(count), end - from));
    ramped_exponents(into, instrument.envelope + from, offset, ramp, in_decay);
    for (int k = in_decay; k < count; ++k) {
        into[k] = instrument.envelope[end - 1] + offset + ramp[k];
    }
}

}  // namespace synth
