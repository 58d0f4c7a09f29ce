#include "synth/oscillator_bank.h"

#include <algorithm>
#include <cmath>

#include "data/wavetables.h"
#include "synth/sustain_paths.h"

namespace synth {

void OscillatorBank::start(const std::int8_t* attack_table) {
    pitch_table.build();
    attack = attack_table;
    sizeof_envelope_table = envelope_length();
    for (std::uint32_t position = 0; position < ENVELOPE_SAMPLES; ++position) {
        envelope_exponents[position] = envelope_exponent(position, sizeof_envelope_table);
    }
    sustainfreq = static_cast<float>(static_cast<std::uint32_t>(SAMPLE_RATE) / tables::sizeof_wt_sustain);
    wavetable_frequency = sustainfreq;
    reset();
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

OscillatorState OscillatorBank::state() const {
    OscillatorState state;
    std::copy(increments, increments + OSC_COUNT, state.increments);
    std::copy(phase_accu, phase_accu + OSC_COUNT, state.phase_accu);
    std::copy(envelope_positions, envelope_positions + OSC_COUNT, state.envelope_positions);
    std::copy(sustaining, sustaining + OSC_COUNT, state.sustaining);
    std::copy(playing, playing + OSC_COUNT, state.playing);
    return state;
}

void OscillatorBank::restore(const OscillatorState& state) {
    std::copy(state.increments, state.increments + OSC_COUNT, increments);
    std::copy(state.phase_accu, state.phase_accu + OSC_COUNT, phase_accu);
    std::copy(state.envelope_positions, state.envelope_positions + OSC_COUNT, envelope_positions);
    std::copy(state.sustaining, state.sustaining + OSC_COUNT, sustaining);
    std::copy(state.playing, state.playing + OSC_COUNT, playing);
}

void OscillatorBank::note_on(std::uint8_t osc, std::uint16_t pitch) {
    increments[osc] = note_increment(pitch_table, pitch, wavetable_frequency);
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
// sample; but the exp and sin calls of one decaying oscillator follow each
// other with nothing in between but its own arithmetic. The sustain runs of
// up to MAX_SINES oscillators that cover the same samples, with no sounding
// oscillator between them adding anything else there, go to the sustain
// stage together, which adds each sample's terms in the oscillators' order.
void OscillatorBank::mix_block(double* out, int count) {
    for (int s = 0; s < count; ++s) {
        out[s] = 0.0;
    }
    SineBatch batch;
    const auto done = [this, count](int osc, double phase, int end) {
        if (end < count) {
            // The envelope has run out: this sample still moves the phase,
            // then the oscillator falls silent.
            phase += increments[osc];
            playing[osc] = 0;
        }
        phase_accu[osc] = phase;
    };
    const Instrument voice = instrument();
    for (int osc = 0; osc < OSC_COUNT; ++osc) {
        if (!playing[osc]) {
            continue;  // silent: adds nothing and its phase stays put
        }
        int s = 0;
        if (!sustaining[osc]) {
            // Attack stage, up to and including the hand-off: its samples
            // are added now, so the runs before it are made first.
            batch.make(out, done);
            const double increment = increments[osc];
            double phase = phase_accu[osc];
            bool handed_off = false;
            for (; s < count && !handed_off; ++s) {
                out[s] += attack_sample(voice, phase, increment, handed_off);
            }
            phase_accu[osc] = phase;
            sustaining[osc] = handed_off;
        }
        // Sustain stage: the decaying sine for the positions left, then silence.
        const std::uint32_t position = envelope_positions[osc];
        const std::uint32_t left = position < voice.envelope_length ? voice.envelope_length - position : 0;
        const int length = static_cast<int>(std::min(static_cast<std::uint32_t>(count - s), left));
        batch.slot(out, s, length, done);
        batch.add(osc, {voice.envelope + position, phase_accu[osc], increments[osc]});
        envelope_positions[osc] = position + static_cast<std::uint32_t>(length);
    }
    batch.make(out, done);
}

}  // namespace synth
