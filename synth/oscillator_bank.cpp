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

// The mix runs in two passes over the oscillators. The first advances each
// one and works out what it adds: an attack sample, or the arguments of its
// sine and envelope. The second makes the exp and sin calls and sums the
// contributions in oscillator order. Splitting them lets the argument
// arithmetic of one oscillator overlap the calls of another; every value and
// the order of the sum are those of a single pass.
double OscillatorBank::mix() {
    enum Stage : std::uint8_t { silent, attack_read, handoff, decay };
    Stage stage[OSC_COUNT];
    double attack_sample[OSC_COUNT];
    double envelope_arg[OSC_COUNT];
    double sine_arg[OSC_COUNT];

    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        stage[osc] = silent;
        if (!playing[osc]) {
            continue;
        }
        phase_accu[osc] += increments[osc];
        if (sustaining[osc]) {
            if (envelope_positions[osc] >= sizeof_envelope_table) {
                playing[osc] = 0;
                continue;
            }
            stage[osc] = decay;
            envelope_arg[osc] = (envelope_positions[osc] * -10.0) / (sizeof_envelope_table * 3.0);
            sine_arg[osc] = (phase_accu[osc] + phase_accu[osc]) * pi / 804.0;
            envelope_positions[osc] += 1;
        } else if (phase_accu[osc] >= sizeof_wt) {
            // Hand-off: keep the overshoot so the phase runs on without a break.
            sustaining[osc] = 1;
            phase_accu[osc] -= sizeof_wt;
            stage[osc] = handoff;
            sine_arg[osc] = (phase_accu[osc] + phase_accu[osc]) * pi / 804.0;
        } else {
            stage[osc] = attack_read;
            attack_sample[osc] = attack[static_cast<std::uint32_t>(phase_accu[osc])];
        }
    }

    double value = 0.0;
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        switch (stage[osc]) {
        case attack_read:
            value += attack_sample[osc];
            break;
        case handoff:
            value += std::sin(sine_arg[osc]) * 127.0;
            break;
        case decay: {
            const double amplitude = std::exp(envelope_arg[osc]) * 127.0;
            value += std::sin(sine_arg[osc]) * amplitude;
            break;
        }
        case silent:
            break;
        }
    }
    return value;
}
