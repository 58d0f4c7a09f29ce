#include "synth/oscillator_bank.h"

#include <algorithm>
#include <cmath>

#include "data/tables.h"

namespace {
// The double nearest to pi.
constexpr double pi = 3.141592653589793;

// The argument of the sustain sine at a phase counted in samples of its
// 804-sample period.
double sustain_angle(double phase) { return (phase + phase) * pi / 804.0; }

// Adds `count` samples of a decaying sine to out[0..count): the phase moves
// by `increment` before each sample, whose amplitude is 127.0 times the exp
// of its envelope exponent. Each sample's sin argument is worked out one
// sample ahead, so that its division runs while the previous sample's calls
// do; the values are the same. Returns the phase after the last sample.
double add_sustain(double* out, int count, const double* exponents, double phase, double increment) {
    double sin_arg = sustain_angle(phase + increment);
    for (double* const end = out + count; out != end; ++out, ++exponents) {
        phase += increment;
        const double amplitude = std::exp(*exponents) * 127.0;
        const double this_sin_arg = sin_arg;
        sin_arg = sustain_angle(phase + increment);
        *out += std::sin(this_sin_arg) * amplitude;
    }
    return phase;
}
}  // namespace

void PitchTable::build() {
    facteur = std::pow(2.0, 1.0 / 12.0);
    scale_table[9] = 13.75;
    for (int i = 10; i <= 143; ++i) {
        scale_table[i] = scale_table[i - 1] * facteur;
    }
    for (int i = 8; i >= 1; --i) {
        scale_table[i] = scale_table[i + 1] / facteur;
    }
}

void OscillatorBank::prepare_envelope() {
    const double envelope_scale = sizeof_envelope_table * 3.0;
    const double end = std::ceil(sizeof_envelope_table);
    envelope_end = end < ENVELOPE_SAMPLES ? static_cast<std::uint32_t>(std::max(end, 0.0)) : ENVELOPE_SAMPLES;
    for (std::uint32_t position = 0; position < envelope_end; ++position) {
        envelope_exponents[position] = (position * -10.0) / envelope_scale;
    }
}

void OscillatorBank::reset() {
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        increments[osc] = 0.0;
        phase_accu[osc] = 0.0;
        envelope_positions[osc] = 0;
        sustaining[osc] = 0;
        playing[osc] = 0;
    }
}

void OscillatorBank::note_on(std::uint8_t osc, std::uint16_t pitch) {
    increments[osc] = pitch_table->scale_table[pitch + 12] / sustainfreq;
    phase_accu[osc] = 0.0;
    envelope_positions[osc] = 0;
    sustaining[osc] = 0;
    playing[osc] = 1;
}

double OscillatorBank::mix() {
    double value;
    mix_block(&value, 1);
    return value;
}

// A block is mixed one oscillator at a time: each runs through all the block's
// samples, adding its contribution to every sample's sum, before the next
// oscillator starts. Each sum still starts at 0.0 and takes the oscillators'
// contributions in order 0 to 15, so every value is that of mixing sample by
// sample; but the exp and sin calls of one decaying oscillator now follow
// each other with nothing in between but its own arithmetic.
void OscillatorBank::mix_block(double* out, int count) {
    for (int s = 0; s < count; ++s) {
        out[s] = 0.0;
    }
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        int s = 0;
        // Attack stage, up to and including the hand-off.
        for (; s < count && playing[osc] && !sustaining[osc]; ++s) {
            phase_accu[osc] += increments[osc];
            if (phase_accu[osc] >= sizeof_wt) {
                // Hand-off: keep the overshoot so the phase runs on without a break.
                sustaining[osc] = 1;
                phase_accu[osc] -= sizeof_wt;
                out[s] += std::sin(sustain_angle(phase_accu[osc])) * 127.0;
            } else {
                out[s] += attack[static_cast<std::uint32_t>(phase_accu[osc])];
            }
        }
        if (!playing[osc]) {
            continue;  // silent: adds nothing and its phase stays put
        }
        // Sustain stage: the decaying sine, one sample per envelope position
        // below the envelope's end, then silence.
        const std::uint32_t position = envelope_positions[osc];
        const std::uint32_t left = position < envelope_end ? envelope_end - position : 0;
        const int run = static_cast<int>(std::min(static_cast<std::uint32_t>(count - s), left));
        double phase = add_sustain(out + s, run, envelope_exponents + position, phase_accu[osc], increments[osc]);
        envelope_positions[osc] = position + static_cast<std::uint32_t>(run);
        s += run;
        if (s < count) {
            // The envelope has run out: this sample still moves the phase,
            // then the oscillator falls silent.
            phase += increments[osc];
            playing[osc] = 0;
        }
        phase_accu[osc] = phase;
    }
}
