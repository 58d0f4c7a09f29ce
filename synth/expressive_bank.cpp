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
      roster_(voices),
      increment_(voices),
      base_increment_(voices),
      phase_(voices),
      position_(voices),
      age_(voices),
      level_(voices),
      log_level_(voices),
      started_(voices),
      stage_(voices, silent),
      releasing_(voices),
      held_(voices),
      key_(voices) {
    for (int k = 0; k < SUSTAIN_RUN; ++k) {
        release_ramp_[k] = release_step_ * k;
    }
}

VoiceView ExpressiveBank::view(int v) const {
    VoiceView view;
    view.sounding = stage_[v] != silent;
    view.releasing = releasing_[v] != 0;
    view.held = held_[v] != 0;
    view.channel = roster_.channel(v);
    view.key = key_[v];
    view.started = started_[v];
    view.released = roster_.released_at(v);
    return view;
}

double ExpressiveBank::bend_factor(int channel) const { return std::exp2(bend_[channel] / 12.0); }

int ExpressiveBank::choose_voice() {
    const int free = roster_.lowest_free();
    if (free >= 0) {
        return free;
    }
    const int released = roster_.released_first();
    const int v = released >= 0 ? released : roster_.started_first();
    ++(releasing_[v] ? counts_.stolen_releasing : counts_.stolen_sounding);
    return v;
}

int ExpressiveBank::note_on(int channel, int key, int pitch, int velocity) {
    const int v = choose_voice();
    ++counts_.notes;
    roster_.start(v, channel);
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
    key_[v] = static_cast<std::uint8_t>(key);
    counts_.peak_voices = std::max<std::uint64_t>(counts_.peak_voices, static_cast<std::uint64_t>(roster_.sounding()));
    return v;
}

void ExpressiveBank::release(int voice, std::uint64_t at) {
    releasing_[voice] = 1;
    held_[voice] = 0;
    age_[voice] = 0;
    roster_.release(voice, at);
}

void ExpressiveBank::silence(int voice) {
    stage_[voice] = silent;
    roster_.silence(voice);
}

void ExpressiveBank::note_off(int channel, int key) {
    int found = roster_.first(channel);
    while (found >= 0 && (releasing_[found] || held_[found] || key_[found] != key)) {
        found = roster_.next(found);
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
    for (int v = roster_.first(channel); v >= 0; v = roster_.next(v)) {
        if (held_[v]) {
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
    for (int v = roster_.first(channel); v >= 0; v = roster_.next(v)) {
        increment_[v] = base_increment_[v] * factor;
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
    roster_.for_each_sounding([&](int v) {
        int s = stage_[v] == attack ? attack_run(v, out, count, runs) : 0;
        if (stage_[v] == sustain) {
            s = sustain_runs(v, out, s, count, runs);
        }
        counts_.voice_samples += static_cast<std::uint64_t>(s);
    });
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
