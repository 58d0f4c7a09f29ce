// The frequency of a sound measured from its upward zero crossings.
#pragma once

#include <cstddef>

#include "synth/tuning.h"

// The frequency, in Hz, of the samples from position `from` up to `to`, with
// sample_at(i) giving sample i around 0: the upward crossings of 0 counted,
// each placed where the line between its two samples crosses.
template <class SampleAt>
double crossing_frequency(SampleAt sample_at, std::size_t from, std::size_t to) {
    double first = 0.0, last = 0.0;
    int crossings = 0;
    for (std::size_t i = from; i + 1 < to; ++i) {
        const double a = sample_at(i);
        const double b = sample_at(i + 1);
        if (a < 0.0 && b >= 0.0) {
            const double here = static_cast<double>(i) + a / (a - b);
            if (crossings++ == 0) first = here;
            last = here;
        }
    }
    return (crossings - 1) * synth::SAMPLE_RATE / (last - first);
}
