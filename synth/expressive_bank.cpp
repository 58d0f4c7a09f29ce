#include "synth/expressive_bank.h"

#include <algorithm>
#include <cmath>

namespace synth {

ExpressiveBank::ExpressiveBank(const PitchTable& pitches, const Instrument& instrument, int voices,
                               double wavetable_frequency)
    : pitches_(pitches),
      instrument_(instrument),
      wavetable_frequency_(wavetable_frequency),
      release_step_(release_step()),
      release_ramp_(SUSTAIN_RUN),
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
    for (int k = 0; k < SUSTAIN_RUN; ++k) {
        release_ramp_[k] = release_step_ * k;
    }
}

double ExpressiveBank::bend_factor(int channel) const { return std::exp2(bend_[channel] / 12.0); }

int ExpressiveBank::choose_voice() {
    // A silent voice, else the one released longest ago, else the oldest.
    int oldest_released = -1;
    int oldest = 0;
    for (int v = 0; v < voices(); ++v) {
        if (stage_[v] == silent) {
            return v;
        }
        if (releasing_[v] && (oldest_released < 0 || released_[v] < released_[oldest_released])) {
            oldest_released = v;
        }
        if (started_[v] < started_[oldest]) {
            oldest = v;
        }
    }
    const int v = oldest_released >= 0 ? oldest_released : oldest;
    ++(releasing_[v] ? counts_.stolen_releasing : counts_.stolen_sounding);
    return v;
}

void ExpressiveBank::note_on(int channel, int key, int pitch, int velocity) {
    const int v = choose_voice();
    ++counts_.notes;
    sounding_ += stage_[v] == silent;
    base_increment_[v] = note_increment(pitches_, pitch, wavetable_frequency_);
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

void ExpressiveBank::release(int voice, std::uint64_t at) {
    releasing_[voice] = 1;
    held_[voice] = 0;
    age_[voice] = 0;
    released_[voice] = at;
}

void ExpressiveBank::silence(int voice) {
    stage_[voice] = silent;
    --sounding_;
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
        release(found, clock_);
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
            release(v, clock_);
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
    SustainRuns runs;
    for (int v = 0; v < voices(); ++v) {
        if (stage_[v] == silent) {
            continue;
        }
        int s = stage_[v] == attack ? attack_run(v, out, count, runs) : 0;
        if (stage_[v] == sustain) {
            s = sustain_runs(v, out, s, count, runs);
        }
        counts_.voice_samples += static_cast<std::uint64_t>(s);
    }
    runs.batch.make(out, PhaseBack{phase_});
    clock_ += static_cast<std::uint64_t>(count);
}

int ExpressiveBank::attack_run(int v, double* out, int count, SustainRuns& runs) {
    runs.batch.make(out, PhaseBack{phase_});  // the attack's samples go in after the runs before it
    // The voice's state in locals for the loop: the stores into `out` could
    // otherwise be any of them.
    const Instrument instrument = instrument_;
    const double increment = increment_[v];
    double phase = phase_[v];
    std::uint32_t age = age_[v];
    const double velocity_level = level_[v];
    const bool releasing = releasing_[v] != 0;
    const double step = release_step_;
    bool handed_off = false;
    bool ended = false;
    int s = 0;
    for (; s < count && !handed_off; ++s) {
        double level = velocity_level;
        if (releasing) {
            if (age >= RELEASE_SAMPLES) {
                ended = true;
                break;
            }
            level *= std::exp(step * age);
            ++age;
        }
        out[s] += attack_sample(instrument, phase, increment, handed_off) * level;
    }
    phase_[v] = phase;
    age_[v] = age;
    if (handed_off) {
        stage_[v] = sustain;
    } else if (ended) {
        silence(v);
    }
    return s;
}

int ExpressiveBank::sustain_runs(int v, double* out, int s, int count, SustainRuns& runs) {
    const std::uint32_t end = instrument_.envelope_length;
    while (s < count) {
        const std::uint32_t position = position_[v];
        int run = std::min(count - s, SUSTAIN_RUN);
        if (!releasing_[v]) {
            if (position >= end) {
                release(v, clock_ + static_cast<std::uint64_t>(s));
                continue;
            }
            run = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(run), end - position));
        } else {
            if (age_[v] >= RELEASE_SAMPLES) {
                silence(v);
                break;
            }
            run = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(run), RELEASE_SAMPLES - age_[v]));
        }
        double* const into = runs.exponents[runs.batch.slot(out, s, run, PhaseBack{phase_})];
        if (!releasing_[v]) {
            sustain_exponents(instrument_, position, log_level_[v], run, into);
        } else {
            const std::uint32_t age = age_[v];
            released_exponents(instrument_, position, log_level_[v] + release_step_ * age, release_ramp_.data(), run,
                               into);
            age_[v] = age + static_cast<std::uint32_t>(run);
        }
        position_[v] = position + static_cast<std::uint32_t>(run);
        runs.batch.add(v, {into, phase_[v], increment_[v]});
        s += run;
        if (s < count) {
            runs.batch.make(out, PhaseBack{phase_});  // the voice goes on from the phase this run leaves
        }
    }
    return s;
}

}  // namespace synth
