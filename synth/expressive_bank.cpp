#include "synth/expressive_bank.h"

#include <algorithm>
#include <cmath>

#include "data/wavetables.h"
#include "synth/sustain_paths.h"

namespace synth {
namespace {

// Sustain samples whose exponents are worked out at a time.
constexpr int RUN = 256;

}  // namespace

double db_exponent(double db) { return db / 20.0 * std::log(10.0); }

double velocity_db(int velocity) { return VELOCITY_CURVE_DB * std::log10(velocity / 127.0); }

double release_step() { return -db_exponent(RELEASE_DB) / RELEASE_SAMPLES; }

ExpressiveBank::ExpressiveBank(const OscillatorBank& tables, int voices, double wavetable_frequency)
    : tables_(tables),
      wavetable_frequency_(wavetable_frequency),
      release_step_(release_step()),
      release_ramp_(RUN),
      increment_(voices),
      base_increment_(voices),
      phase_(voices),
      position_(voices),
      age_(voices),
      level_(voices),
      log_level_(voices),
      started_(voices),
      released_(voices),
      stage_(voices, silent),
      releasing_(voices),
      held_(voices),
      channel_(voices),
      key_(voices) {
    for (int k = 0; k < RUN; ++k) {
        release_ramp_[k] = release_step_ * k;
    }
}

double ExpressiveBank::bend_factor(int channel) const { return std::exp2(bend_[channel] / 12.0); }

void ExpressiveBank::note_on(int channel, int key, int pitch, int velocity) {
    // A silent voice, else the one released longest ago, else the oldest.
    int chosen = -1;
    int oldest_released = -1;
    int oldest = 0;
    for (int v = 0; v < voices(); ++v) {
        if (stage_[v] == silent) {
            chosen = v;
            break;
        }
        if (releasing_[v] && (oldest_released < 0 || released_[v] < released_[oldest_released])) {
            oldest_released = v;
        }
        if (started_[v] < started_[oldest]) {
            oldest = v;
        }
    }
    if (chosen < 0) {
        chosen = oldest_released >= 0 ? oldest_released : oldest;
        ++(releasing_[chosen] ? counts_.stolen_releasing : counts_.stolen_sounding);
    }
    const int v = chosen;
    ++counts_.notes;
    sounding_ += stage_[v] == silent;
    base_increment_[v] = tables_.pitch_table.scale_table[pitch + OCTAVE_UP] / wavetable_frequency_;
    increment_[v] = bend_[channel] == 0.0 ? base_increment_[v] : base_increment_[v] * bend_factor(channel);
    phase_[v] = 0.0;
    position_[v] = 0;
    age_[v] = 0;
    log_level_[v] = db_exponent(velocity_db(velocity));
    level_[v] = std::exp(log_level_[v]);
    started_[v] = note_ons_++;
    stage_[v] = attack;
    releasing_[v] = 0;
    held_[v] = 0;
    channel_[v] = static_cast<std::uint8_t>(channel);
    key_[v] = static_cast<std::uint8_t>(key);
    counts_.peak_voices = std::max<std::uint64_t>(counts_.peak_voices, static_cast<std::uint64_t>(sounding_));
}

void ExpressiveBank::release(int voice) {
    releasing_[voice] = 1;
    held_[voice] = 0;
    age_[voice] = 0;
    released_[voice] = clock_;
}

void ExpressiveBank::note_off(int channel, int key) {
    int found = -1;
    for (int v = 0; v < voices(); ++v) {
        if (stage_[v] != silent && !releasing_[v] && !held_[v] && channel_[v] == channel && key_[v] == key &&
            (found < 0 || started_[v] < started_[found])) {
            found = v;
        }
    }
    if (found < 0) {
        return;
    }
    if (pedal_down_[channel]) {
        held_[found] = 1;
        ++counts_.pedal_held;
    } else {
        release(found);
        ++counts_.releases;
    }
}

void ExpressiveBank::pedal(int channel, bool down) {
    pedal_down_[channel] = down;
    if (down) {
        return;
    }
    for (int v = 0; v < voices(); ++v) {
        if (held_[v] && channel_[v] == channel && stage_[v] != silent) {
            release(v);
        }
    }
}

void ExpressiveBank::bend(int channel, double semitones) {
    if (semitones == bend_[channel]) {
        return;
    }
    bend_[channel] = semitones;
    ++counts_.bends;
    const double factor = bend_factor(channel);
    for (int v = 0; v < voices(); ++v) {
        if (channel_[v] == channel && stage_[v] != silent) {
            increment_[v] = base_increment_[v] * factor;
        }
    }
}

// Each voice runs through the whole block before the next, as in the
// oscillator bank. A voice's amplitude is its velocity's level and, once
// released, the release's fall; in the sustain both are added to the
// envelope's exponent, so that one exp a sample still makes the amplitude.
// A note held past the envelope's end is released there. As in the
// oscillator bank, the sustain runs of up to MAX_SINES voices that cover the
// same samples, with nothing else added there between them, are made
// together, each sample's sum taking them in the voices' order.
void ExpressiveBank::mix_block(double* out, int count) {
    std::fill(out, out + count, 0.0);
    double exponents[MAX_SINES][RUN];
    SineBatch batch;
    const auto done = [this](int v, double phase, int) { phase_[v] = phase; };
    const double* const envelope = tables_.envelope_exponents;
    for (int v = 0; v < voices(); ++v) {
        if (stage_[v] == silent) {
            continue;
        }
        int s = 0;
        const double increment = increment_[v];
        if (stage_[v] == attack) {
            batch.make(out, done);  // the attack's samples go in after the runs before it
            // The voice's state in locals for the loop: the stores into
            // `out` could otherwise be any of them.
            double phase = phase_[v];
            std::uint32_t age = age_[v];
            Stage stage = attack;
            const double velocity_level = level_[v];
            const bool releasing = releasing_[v] != 0;
            const double step = release_step_;
            const std::int8_t* const attack_table = tables_.attack;
            for (; s < count; ++s) {
                double level = velocity_level;
                if (releasing) {
                    if (age >= RELEASE_SAMPLES) {
                        stage = silent;
                        --sounding_;
                        break;
                    }
                    level *= std::exp(step * age);
                    ++age;
                }
                phase += increment;
                if (phase >= tables::sizeof_wt) {
                    stage = sustain;
                    phase -= tables::sizeof_wt;
                    out[s] += std::sin(sustain_angle(phase)) * 127.0 * level;
                    ++s;
                    break;
                }
                out[s] += attack_table[static_cast<std::uint32_t>(phase)] * level;
            }
            phase_[v] = phase;
            age_[v] = age;
            stage_[v] = stage;
        }
        while (s < count && stage_[v] == sustain) {
            const std::uint32_t position = position_[v];
            int run = std::min(count - s, RUN);
            if (!releasing_[v]) {
                if (position >= ENVELOPE_SAMPLES) {
                    release(v);
                    released_[v] += static_cast<std::uint64_t>(s);
                    continue;
                }
                run = static_cast<int>(
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(run), ENVELOPE_SAMPLES - position));
            } else {
                if (age_[v] >= RELEASE_SAMPLES) {
                    stage_[v] = silent;
                    --sounding_;
                    break;
                }
                run = static_cast<int>(
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(run), RELEASE_SAMPLES - age_[v]));
            }
            double* const into = exponents[batch.slot(out, s, run, done)];
            if (!releasing_[v]) {
                offset_exponents(into, envelope + position, log_level_[v], run);
            } else {
                // The envelope's exponent, held at its last past the decay's
                // end, plus the level's and the release's fall.
                const std::uint32_t age = age_[v];
                const double offset = log_level_[v] + release_step_ * age;
                const int in_decay = static_cast<int>(std::min<std::uint32_t>(
                    static_cast<std::uint32_t>(run), ENVELOPE_SAMPLES - std::min(position, ENVELOPE_SAMPLES)));
                const double* const ramp = release_ramp_.data();
                ramped_exponents(into, envelope + std::min(position, ENVELOPE_SAMPLES), offset, ramp, in_decay);
                for (int k = in_decay; k < run; ++k) {
                    into[k] = envelope[ENVELOPE_SAMPLES - 1] + offset + ramp[k];
                }
                age_[v] = age + static_cast<std::uint32_t>(run);
            }
            position_[v] = position + static_cast<std::uint32_t>(run);
            batch.add(v, {into, phase_[v], increment});
            s += run;
            if (s < count) {
                batch.make(out, done);  // the voice goes on from the phase this run leaves
            }
        }
        counts_.voice_samples += static_cast<std::uint64_t>(s);
    }
    batch.make(out, done);
    clock_ += static_cast<std::uint64_t>(count);
}

}  // namespace synth
