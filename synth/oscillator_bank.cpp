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

double OscillatorBank::mix() {
    double value = 0.0;
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        if (!playing[osc]) {
            continue;
        }
        phase_accu[osc] += increments[osc];
        if (sustaining[osc]) {
            if (envelope_positions[osc] >= sizeof_envelope_table) {
                playing[osc] = 0;
                continue;
            }
            const double amplitude =
                std::exp((envelope_positions[osc] * -10.0) / (sizeof_envelope_table * 3.0)) * 127.0;
            value += std::sin((phase_accu[osc] + phase_accu[osc]) * pi / 804.0) * amplitude;
            envelope_positions[osc] += 1;
        } else if (phase_accu[osc] >= sizeof_wt) {
            // Hand-off: keep the overshoot so the phase runs on without a break.
            sustaining[osc] = 1;
            phase_accu[osc] -= sizeof_wt;
            value += std::sin((phase_accu[osc] + phase_accu[osc]) * pi / 804.0) * 127.0;
        } else {
            value += attack[static_cast<std::uint32_t>(phase_accu[osc])];
        }
    }
    return value;
}
