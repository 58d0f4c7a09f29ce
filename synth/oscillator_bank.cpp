#include "synth/oscillator_bank.h"

#include <cmath>

#include "data/tables.h"

namespace {
// The double nearest to pi.
constexpr double pi = 3.141592653589793;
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

// The mix first advances every oscillator and notes what it adds: an attack
// sample or hand-off sine at once, and for a decaying one the arguments of
// its envelope and sine. The exp and sin calls of all decaying oscillators
// then run back to back, and the contributions are summed in oscillator
// order. Every value and the order of the sum are those of one pass over the
// oscillators; the split only lets the calls follow each other without the
// bookkeeping in between. A silent oscillator contributes 0.0, which leaves
// the sum as it is.
double OscillatorBank::mix() {
    double contribution[OSC_COUNT];
    std::uint8_t decaying[OSC_COUNT];
    double envelope_arg[OSC_COUNT];
    double sine_arg[OSC_COUNT];
    int decays = 0;

    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        contribution[osc] = 0.0;
        if (!playing[osc]) {
            continue;
        }
        phase_accu[osc] += increments[osc];
        if (sustaining[osc]) {
            if (envelope_positions[osc] >= sizeof_envelope_table) {
                playing[osc] = 0;
                continue;
            }
            envelope_arg[decays] = (envelope_positions[osc] * -10.0) / (sizeof_envelope_table * 3.0);
            sine_arg[decays] = (phase_accu[osc] + phase_accu[osc]) * pi / 804.0;
            decaying[decays++] = static_cast<std::uint8_t>(osc);
            envelope_positions[osc] += 1;
        } else if (phase_accu[osc] >= sizeof_wt) {
            // Hand-off: keep the overshoot so the phase runs on without a break.
            sustaining[osc] = 1;
            phase_accu[osc] -= sizeof_wt;
            contribution[osc] = std::sin((phase_accu[osc] + phase_accu[osc]) * pi / 804.0) * 127.0;
        } else {
            contribution[osc] = attack[static_cast<std::uint32_t>(phase_accu[osc])];
        }
    }

    for (int i = 0; i < decays; ++i) {
        const double amplitude = std::exp(envelope_arg[i]) * 127.0;
        contribution[decaying[i]] = std::sin(sine_arg[i]) * amplitude;
    }

    double value = 0.0;
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        value += contribution[osc];
    }
    return value;
}
