#include "synth/oscillator_bank.h"

#include <cmath>

#include "data/tables.h"

namespace {
// The double nearest to pi.
constexpr double pi = 3.141592653589793;

// The sustain sine at a phase counted in samples of its 804-sample period.
double sustain_sine(double phase) { return std::sin((phase + phase) * pi / 804.0); }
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
    const double envelope_scale = sizeof_envelope_table * 3.0;
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        int s = 0;
        // Attack stage, up to and including the hand-off.
        for (; s < count && playing[osc] && !sustaining[osc]; ++s) {
            phase_accu[osc] += increments[osc];
            if (phase_accu[osc] >= sizeof_wt) {
                // Hand-off: keep the overshoot so the phase runs on without a break.
                sustaining[osc] = 1;
                phase_accu[osc] -= sizeof_wt;
                out[s] += sustain_sine(phase_accu[osc]) * 127.0;
            } else {
                out[s] += attack[static_cast<std::uint32_t>(phase_accu[osc])];
            }
        }
        if (!playing[osc]) {
            continue;  // silent: adds nothing and its phase stays put
        }
        // Sustain stage: the decaying sine until the envelope runs out.
        const double increment = increments[osc];
        double phase = phase_accu[osc];
        std::uint32_t position = envelope_positions[osc];
        for (; s < count; ++s) {
            phase += increment;
            if (position >= sizeof_envelope_table) {
                playing[osc] = 0;
                break;
            }
            const double amplitude = std::exp((position * -10.0) / envelope_scale) * 127.0;
            out[s] += sustain_sine(phase) * amplitude;
            position += 1;
        }
        phase_accu[osc] = phase;
        envelope_positions[osc] = position;
    }
}
