#include "driver/sample_format.h"

namespace driver {
namespace {

// sample_byte() a sample at a time, the counts in locals.
void plain_bytes(MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes) {
    const double gain = counts.gain;
    double highest = counts.highest;
    double lowest = counts.lowest;
    std::uint64_t clipped = 0;
    for (int i = 0; i < count; ++i) {
        const double mix = mixes[i];
        highest = mix > highest ? mix : highest;
        lowest = mix < lowest ? mix : lowest;
        const SampleByte b = sample_byte(mix * gain);
        clipped += b.clipped;
        bytes[i] = b.byte;
    }
    counts.highest = highest;
    counts.lowest = lowest;
    counts.clipped += clipped;
}

}  // namespace

void MixBytes::operator()(const double* mixes, int count, std::uint8_t* bytes) {
    plain_bytes(*this, mixes, count, bytes);
}

}  // namespace driver
