// make_sustain: writes data/wt_sustain.cpp, one period of the sustain sine.
// Entry k is 127 x sin(2 pi x k / 804): the sine of synth::sustain_angle(k),
// the angle the bank sounds at phase k, times 127, rounded to the nearest
// integer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/wavetables.h"
#include "programs/source_writer.h"
#include "synth/tuning.h"

int main() {
    std::vector<int> samples(tables::sizeof_wt_sustain);
    for (std::uint32_t k = 0; k < tables::sizeof_wt_sustain; ++k) {
        samples[k] = static_cast<int>(std::lround(std::sin(synth::sustain_angle(k)) * synth::PEAK_AMPLITUDE));
    }
    SourceWriter out("tools/make_sustain", "data/wavetables.h");
    out.table("std::int8_t", "wt_sustain", "sizeof_wt_sustain", samples);
    return out.finish() ? 0 : 1;
}
