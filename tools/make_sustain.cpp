// make_sustain: writes data/wt_sustain.cpp, one period of the sustain sine.
// Entry k is 127 x sin(2 pi x k / 804), evaluated in that order (2 pi x k
// first, then / 804, sin, x 127) and rounded to the nearest integer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/wavetables.h"
#include "synth/tuning.h"
#include "tools/source_writer.h"

int main() {
    std::vector<int> samples(tables::sizeof_wt_sustain);
    for (std::uint32_t k = 0; k < tables::sizeof_wt_sustain; ++k) {
        const double angle = 2.0 * synth::PI * k / synth::SUSTAIN_PERIOD;
        samples[k] = static_cast<int>(std::lround(std::sin(angle) * 127.0));
    }
    SourceWriter out("tools/make_sustain", "data/wavetables.h");
    out.table("std::int8_t", "wt_sustain", "sizeof_wt_sustain", samples);
    return out.finish() ? 0 : 1;
}
