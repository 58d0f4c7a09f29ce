// The decaying sine every note sustains as: the one loop that makes it,
// shared by the oscillator bank and the expressive bank.
#pragma once

#include "synth/tuning.h"

namespace synth {

// Adds `count` samples of a decaying sine to out[0..count): the phase moves
// by `increment` before each sample, whose amplitude is 127.0 times the exp
// of its exponent, exponents[0..count). Each sample's sin argument is worked
// out one sample ahead, so that its division runs while the previous
// sample's calls do. Returns the phase after the last sample.
double add_sustain(double* out, int count, const double* exponents, double phase, double increment);

}  // namespace synth
