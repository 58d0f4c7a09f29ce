// The floor of the sustain stage on each path: the exp and sin calls the
// path makes for a run, replayed from recorded arguments with nothing around
// them. The product's paths (synth/sustain_paths.h) know nothing of it; a
// path the bench has no replay for is measured without a floor.
#pragma once

#include "synth/sustain_paths.h"

namespace bench {

// The sum of exp(exponents[k]) and sin(angles[k]) for k = 0 .. count - 1,
// made with the very calls add_decaying_sine() makes for a run of `count`
// samples through one path: whole groups of its lanes, the last group padded
// with exponent 0 and angle 0 as the render pads it.
using FloorReplay = double (*)(const double* exponents, const double* angles, int count);

// The replay of `path`'s calls, or null when the bench has none for it.
FloorReplay floor_replay(synth::MathPath path);

}  // namespace bench
