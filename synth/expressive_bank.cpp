/*
 * Plays notes on a fixed number of voices and sums them into blocks of samples. Control calls
 * change per-channel settings and per-voice arrays that share one index; mixing reads those
 * arrays, so a change is heard from the next block on and a caller has to end a block where an
 * event falls. A voice goes from attack to sustain to silent, drum hits skipping the attack, and
 * being released is a flag beside the stage. The roster knows which voices sound on which channel,
 * and clock_, the samples mixed so far, dates releases and endings.
 */
#include "synth/expressive_bank.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace synth {

ExpressiveBank::ExpressiveBank(const PitchTable& pitches, const Instrument& instrument, int voices,
                               double wavetable_frequency, const InstrumentSet* instruments)
    : pitches_(pitches),
      wavetable_frequency_(wavetable_frequency),
      release_step_(release_step()),
      release_ramp_(SUSTAIN_RUN),
      instruments_(instruments),
      roster_(voices),
      increment_(voices),
      base_increment_(voices),
      phase_(voices),
      position_(voices),
      age_(voices),
      played_(instrument, voices),
      level_(voices),
      log_level_(voices),
      note_log_level_(voices),
      started_(voices),
      stage_(voices, silent),
      releasing_(voices),
      held_(voices),
      key_(voices) {
    // Exponent offsets of a run's samples from its first one. A released run adds them to the
    // exponent at its starting age, so the ramp need not be worked out for each run.
    for (int k = 0; k < SUSTAIN_RUN; ++k) {
        release_ramp_[k] = release_step_ * k;
    }
    // Only family cycles and drum hits use these arrays. Without an instrument set they stay
    // empty, so code that indexes them must first know that the voice plays from a set.
    if (instruments_ != nullptr) {
        const auto n = static_cast<std::size_t>(voices);
        cycle_phase_.resize(n);
        envelope_.resize(n);
        segment_.resize(n);
        segment_left_.resize(n);
        shape_.resize(n);
        drum_.resize(n);
    }
    // channel_gain() reads both controllers even when only one has been sent, so both need a value
    // before the first message.
    std::fill(std::begin(volume_), std::end(volume_), static_cast<std::uint8_t>(FULL_VELOCITY));
    std::fill(std::begin(expression_), std::end(expression_), static_cast<std::uint8_t>(FULL_VELOCITY));
}

// silence() leaves the flags, key and start number as they were, so those fields describe a
// current note only while `sounding` is true.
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

// Twelve semitones double the frequency: a bend of 12 gives 2, one of -12 gives 0.5 and one of 2
// gives about 1.122.
double ExpressiveBank::bend_factor(int channel) const { return std::exp2(bend_[channel] / 12.0); }

// Takes a free voice if there is one, else the one the roster gives as released first, else the
// one started first. A stolen voice is not silenced here: note_on() overwrites its state at once.
// As silence() never runs for it, sound_end_ is brought up to the clock here.
int ExpressiveBank::choose_voice() {
    const int free = roster_.lowest_free();
    if (free >= 0) {
        return free;
    }
    const int released = roster_.released_first();
    const int v = released >= 0 ? released : roster_.started_first();
    ++(releasing_[v] ? counts_.stolen_releasing : counts_.stolen_sounding);
    sound_end_ = std::max(sound_end_, clock_);
    return v;
}

// Keeps the level in both forms: the sine's sustain adds the logarithm to its exponents, while
// attacks, cycles and drums multiply by the plain factor. A channel gain of minus infinity comes
// out as a level of exactly 0.
void ExpressiveBank::set_level(int v, int channel) {
    log_level_[v] = note_log_level_[v] + channel_log_gain_[channel];
    level_[v] = std::exp(log_level_[v]);
}

// Resets whatever the voice's last note left, then chooses what it plays: the bank's own
// instrument, a drum hit or a family's cycle. set_level() has to come after that choice, because a
// family adds its own level to note_log_level_.
int ExpressiveBank::note_on(int channel, int key, int pitch, int velocity) {
    const int v = choose_voice();
    ++counts_.notes;
    roster_.start(v, channel);
    base_increment_[v] = note_increment(pitches_, pitch, wavetable_frequency_);
    increment_[v] = bend_[channel] == 0.0 ? base_increment_[v] : base_increment_[v] * bend_factor(channel);
    phase_[v] = 0.0;
    position_[v] = 0;
    age_[v] = 0;
    note_log_level_[v] = db_exponent(velocity_db(velocity));
    started_[v] = note_ons_++;
    stage_[v] = attack;
    releasing_[v] = 0;
    held_[v] = 0;
    key_[v] = static_cast<std::uint8_t>(key);
    played_[v] = &played_.own;
    if (drums(channel)) {
        const DrumHit& hit = instruments_->hit(key);
        played_[v] = &instruments_->drums();
        drum_[v] = start_drum(hit);
        // A hit has no wavetable attack, so it goes straight to the stage in which mix_block()
        // calls drum_run().
        stage_[v] = sustain;
        ++counts_.drum_hits[static_cast<int>(hit.voice)];
        // One bit a key, 64 to a word: key 70 sets bit 6 of word 1.
        counts_.drum_keys_heard[key / 64] |= std::uint64_t{1} << (key % 64);
        counts_.keys_outside_kit += kit_key(key) != key;
        if (chokes(hit.voice)) {
            const std::uint32_t samples = static_cast<std::uint32_t>(std::ceil(CHOKE_MS * SAMPLE_RATE / 1000.0));
            // The factor a sample that, multiplied in `samples` times, makes the whole RELEASE_DB
            // fall.
            const double ratio = std::exp(-db_exponent(RELEASE_DB) / samples);
            for (int other = roster_.first(channel); other >= 0; other = roster_.next(other)) {
                if (other != v && choked(instruments_->hit(key_[other]).voice)) {
                    choke_drum(drum_[other], samples, ratio);
                    ++counts_.chokes;
                }
            }
        }
    } else if (instruments_ != nullptr) {
        const int family = family_of(program_[channel]);
        // The band follows the unbent increment, so a bend in force when the note starts does not
        // change which instrument is picked.
        played_[v] = &instruments_->instrument(family, band_of(base_increment_[v]));
        shape_[v] = &instruments_->shape(family, pitch);
        // Added to the note's own level and not to log_level_, which set_level() rebuilds at each
        // volume or expression change.
        note_log_level_[v] += instruments_->log_level(family);
        ++counts_.family_notes[family];
        counts_.programs_heard[program_[channel] / 64] |= std::uint64_t{1} << (program_[channel] % 64);
    }
    set_level(v, channel);
    counts_.peak_voices = std::max<std::uint64_t>(counts_.peak_voices, static_cast<std::uint64_t>(roster_.sounding()));
    return v;
}

// From here age_ counts samples since the release, hence the reset. `at` is on the bank's clock
// and may lie inside the block being mixed, as when an envelope runs out.
void ExpressiveBank::release(int voice, std::uint64_t at) {
    releasing_[voice] = 1;
    held_[voice] = 0;
    age_[voice] = 0;
    roster_.release(voice, at);
}

// `at` is an offset into the block being mixed, whose start is clock_. This is called on the voice
// being visited by the roster's walk in mix_block(), so that walk must bear its current voice
// leaving.
void ExpressiveBank::silence(int voice, int at) {
    stage_[voice] = silent;
    roster_.silence(voice);
    sound_end_ = std::max(sound_end_, clock_ + static_cast<std::uint64_t>(at));
}

// Ends one note at most. Voices already released or held by the pedal are passed over, so with a
// key struck twice, two note-offs end two notes. A drum hit ignores its note-off and runs its
// length, and a note-off that matches nothing is dropped.
void ExpressiveBank::note_off(int channel, int key) {
    if (drums(channel)) {
        return;
    }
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
    // The loop asks for next(v) after releasing v, so a release must leave the voice in its
    // channel's list; only silence or a new note may take it out.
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
    // Worked out from the base increment each time, so rounding does not build up over many bends
    // and a return to 0 restores the exact pitch. Released voices still sounding bend too.
    for (int v = roster_.first(channel); v >= 0; v = roster_.next(v)) {
        increment_[v] = base_increment_[v] * factor;
    }
}

void ExpressiveBank::channel_gain(int channel) {
    ++counts_.mix_changes;
    const int volume = volume_[channel];
    const int expression = expression_[channel];
    // Exponents add where gains would multiply. Zero is treated apart, as minus infinity, and
    // since each note's own level is kept separately, sounding voices come back when the
    // controller rises again.
    channel_log_gain_[channel] = volume == 0 || expression == 0
                                     ? -std::numeric_limits<double>::infinity()
                                     : db_exponent(velocity_db(volume)) + db_exponent(velocity_db(expression));
    for (int v = roster_.first(channel); v >= 0; v = roster_.next(v)) {
        set_level(v, channel);
    }
}

void ExpressiveBank::volume(int channel, int value) {
    volume_[channel] = static_cast<std::uint8_t>(value);
    channel_gain(channel);
}

void ExpressiveBank::expression(int channel, int value) {
    expression_[channel] = static_cast<std::uint8_t>(value);
    channel_gain(channel);
}

// Sounding notes keep their instrument: only note_on() reads the program.
void ExpressiveBank::program(int channel, int program) { program_[channel] = static_cast<std::uint8_t>(program); }

void ExpressiveBank::release_holding() {
    roster_.for_each_sounding([this](int v) {
        // A holding cycle has no end of its own, unlike a sine's envelope or a drum hit. The
        // sustain test comes first because shape_ is filled only for family notes and is empty
        // without a set.
        const bool holds = played_[v]->sustain == Sustain::cycle && shape_[v]->decay_samples == NoteShape::HOLDS;
        if (holds && !releasing_[v]) {
            release(v, clock_);
        }
    });
}

// Each voice runs through the whole block before the next, as in the
// oscillator bank. A voice's amplitude is its level and, once released, the
// release's fall; in the sine's sustain both are added to the envelope's
// exponent, so that one exp a sample still makes the amplitude. A note
// held past the envelope's end is released there. As in the oscillator
// bank, the sustain runs of up to MAX_SINES voices that cover the same
// samples, with nothing else added there between them, are made together,
// each sample's sum taking them in the voices' order. A family's cycle and
// a drum hit add their samples as they are made, after the runs waiting.
void ExpressiveBank::mix_block(double* out, int count) {
    std::fill(out, out + count, 0.0);
    SustainRuns runs;
    roster_.for_each_sounding([&](int v) {
        // A voice that leaves its attack inside the block goes on into its sustain from sample s
        // in the same pass. One whose release ends in the attack is silent by then and skips the
        // switch.
        int s = stage_[v] == attack ? attack_run(v, out, count, runs) : 0;
        if (stage_[v] == sustain) {
            switch (played_[v]->sustain) {
                case Sustain::sine: s = sustain_runs(v, out, s, count, runs); break;
                case Sustain::cycle:
                    // The waiting runs go in first because sums of doubles depend on their order;
                    // adding this voice ahead of them could change the last bits.
                    runs.batch.make(out, PhaseBack{phase_});
                    s = cycle_runs(v, out, s, count);
                    break;
                case Sustain::drum:
                    runs.batch.make(out, PhaseBack{phase_});
                    s = drum_run(v, out, s, count);
                    break;
            }
        }
        counts_.voice_samples += static_cast<std::uint64_t>(s);
    });
    runs.batch.make(out, PhaseBack{phase_});
    // Moved only now, since releases and endings inside the block are dated as clock_ plus an
    // offset.
    clock_ += static_cast<std::uint64_t>(count);
}

// Moves what decides when notes end (stages, positions, ages, segments and drum lengths) without
// making samples. A sustained voice's phase and cycle level stay put. `scratch` still needs room
// for `count` samples, as mix_block() clears it.
void ExpressiveBank::advance_block(double* scratch, int count) {
    dry_ = true;
    mix_block(scratch, count);
    dry_ = false;
}

// Returns how many samples of the block the attack used: the offset where the sustain takes over,
// or where the release ended.
int ExpressiveBank::attack_run(int v, double* out, int count, SustainRuns& runs) {
    runs.batch.make(out, PhaseBack{phase_});  // the attack's samples go in after the runs before it
    // The voice's state in locals for the loop: the stores into `out` could
    // otherwise be any of them.
    const Instrument instrument = *played_[v];
    const bool cycle = instrument.sustain == Sustain::cycle;
    const double increment = increment_[v];
    double phase = phase_[v];
    std::uint32_t age = age_[v];
    const double velocity_level = level_[v];
    const bool releasing = releasing_[v] != 0;
    const double step = cycle ? shape_[v]->release_step : release_step_;
    const std::uint32_t release_samples = cycle ? shape_[v]->release_samples : RELEASE_SAMPLES;
    bool handed_off = false;
    bool ended = false;
    int s = 0;
    if (dry_) {
        // Only the phase and the release's age move: the samples are not
        // made, the hand-off and the release's end fall where they would.
        for (; s < count && !handed_off; ++s) {
            if (releasing) {
                if (age >= release_samples) {
                    ended = true;
                    break;
                }
                ++age;
            }
            phase += increment;
            if (phase >= instrument.attack_length) {
                // The overshoot is kept so that the sustain starts in step: with an attack_length
                // of 1000, a phase of 1000.4 hands over 0.4.
                phase -= instrument.attack_length;
                handed_off = true;
            }
        }
    }
    // Does nothing after a dry pass, which stops only with the block used up, the attack handed
    // off or the release ended.
    for (; s < count && !handed_off && !ended; ++s) {
        double level = velocity_level;
        if (releasing) {
            if (age >= release_samples) {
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
        if (cycle) {
            start_cycle(v, phase);
        }
    } else if (ended) {
        silence(v, s);
    }
    return s;
}

// Cuts the rest of the block into runs of at most SUSTAIN_RUN samples that do not cross the
// envelope's end or the release's. With 10 samples of envelope left, the run is at most 10; the
// next turn releases the voice at that very sample and goes on with the fall.
int ExpressiveBank::sustain_runs(int v, double* out, int s, int count, SustainRuns& runs) {
    const Instrument& instrument = *played_[v];
    const std::uint32_t end = instrument.envelope_length;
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
                silence(v, s);
                break;
            }
            run = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(run), RELEASE_SAMPLES - age_[v]));
        }
        if (releasing_[v]) {
            age_[v] += static_cast<std::uint32_t>(run);
        }
        position_[v] = position + static_cast<std::uint32_t>(run);
        if (dry_) {
            s += run;
            continue;
        }
        if (level_[v] == 0.0) {
            // A silenced channel's voice: its phase runs on, adding nothing.
            double phase = phase_[v];
            // One addition a sample, not a single product, since the two can round differently.
            for (int k = 0; k < run; ++k) {
                phase += increment_[v];
            }
            phase_[v] = phase;
            s += run;
            continue;
        }
        double* const into = runs.exponents[runs.batch.slot(out, s, run, PhaseBack{phase_})];
        if (!releasing_[v]) {
            sustain_exponents(instrument, position, log_level_[v], run, into);
        } else {
            // age_ has already moved past this run, so its length is taken off again: an age of
            // 100 and a run of 32 leave 132 stored, and the fall starts from 100.
            const std::uint32_t age = age_[v] - static_cast<std::uint32_t>(run);
            released_exponents(instrument, position, log_level_[v] + release_step_ * age, release_ramp_.data(), run,
                               into);
        }
        // The batch is given a pointer into runs.exponents, so the row must stay untouched until
        // the batch is made.
        runs.batch.add(v, {into, phase_[v], increment_[v]});
        s += run;
        if (s < count) {
            runs.batch.make(out, PhaseBack{phase_});  // the voice goes on from the phase this run leaves
        }
    }
    return s;
}

void ExpressiveBank::start_cycle(int v, double phase) {
    const NoteShape& shape = *shape_[v];
    cycle_phase_[v] = cycle_phase(phase);
    envelope_[v] = shape.start_level;
    // A note released during its attack has already fallen for age_ samples. cycle_runs() only
    // multiplies on from here, so the fall so far must be in the level or it would jump up.
    if (releasing_[v]) {
        envelope_[v] *= std::exp(shape.release_step * age_[v]);
    }
    segment_[v] = onset;
    segment_left_[v] = shape.onset_samples;
}

// A cycle voice's sustain, run by run: each run at one factor a sample,
// the envelope's onset, its decay (or hold) or, once released, its release;
// a decay that has run its length, or a release, ends in silence.
int ExpressiveBank::cycle_runs(int v, double* out, int s, int count) {
    const NoteShape& shape = *shape_[v];
    const std::int8_t* const cycle = played_[v]->cycle;
    const std::uint32_t increment = cycle_phase(increment_[v]);
    const double gain = level_[v];
    std::uint32_t phase = cycle_phase_[v];
    double level = envelope_[v];
    while (s < count) {
        const auto room = static_cast<std::uint32_t>(count - s);
        std::uint32_t run;
        double ratio;
        if (releasing_[v]) {
            if (age_[v] >= shape.release_samples) {
                silence(v, s);
                break;
            }
            run = std::min(room, shape.release_samples - age_[v]);
            ratio = shape.release_ratio;
            age_[v] += run;
        } else if (segment_[v] == onset && segment_left_[v] > 0) {
            run = std::min(room, segment_left_[v]);
            ratio = shape.onset_ratio;
            segment_left_[v] -= run;
        } else {
            // The onset has run out, or had no samples at all: the decay starts at this same
            // sample.
            if (segment_[v] == onset) {
                segment_[v] = decay;
                segment_left_[v] = shape.decay_samples;
            }
            if (segment_left_[v] == 0) {
                silence(v, s);  // decayed to DECAYED_DB
                break;
            }
            run = std::min(room, segment_left_[v]);
            ratio = shape.decay_ratio;
            // A holding note's count is never taken down, so it cannot reach the silence above and
            // sounds until it is released or its voice is stolen.
            if (shape.decay_samples != NoteShape::HOLDS) {
                segment_left_[v] -= run;
            }
        }
        if (!dry_) {
            level = add_cycle_run(out + s, static_cast<int>(run), cycle, phase, increment, level, ratio, gain);
        }
        s += static_cast<int>(run);
    }
    cycle_phase_[v] = phase;
    envelope_[v] = level;
    return s;
}

// Plays what is left of the hit or of the block, whichever is shorter: with 10 samples left and 64
// to fill, it adds 10 and silences the voice at s + 10.
int ExpressiveBank::drum_run(int v, double* out, int s, int count) {
    DrumState& drum = drum_[v];
    const int run = static_cast<int>(std::min<std::uint32_t>(drum.left, static_cast<std::uint32_t>(count - s)));
    if (dry_) {
        drum.left -= static_cast<std::uint32_t>(run);
    } else {
        add_drum_run(out + s, run, drum, level_[v]);
    }
    s += run;
    if (drum.left == 0) {
        silence(v, s);
    }
    return s;
}

// Voices playing the bank's own instrument point into the object copied from, so they are aimed at
// the copy's; otherwise they would dangle once the source is gone. Pointers into the instrument
// set stay shared, so the set must outlive both banks.
ExpressiveBank::Played::Played(const Played& other) : own(other.own), by_voice(other.by_voice) {
    for (const Instrument*& played : by_voice) {
        if (played == &other.own) {
            played = &own;
        }
    }
}

// Counts capacity, the memory actually held, and leaves out the shared instrument set. A new
// per-voice array has to be added to this sum by hand.
std::size_t ExpressiveBank::bytes() const {
    const auto of = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(*this) + roster_.bytes() + of(release_ramp_) + of(increment_) + of(base_increment_) + of(phase_) +
           of(position_) + of(age_) + of(played_.by_voice) + of(level_) + of(log_level_) + of(note_log_level_) +
           of(cycle_phase_) + of(envelope_) + of(segment_) + of(segment_left_) + of(shape_) + of(drum_) + of(started_) +
           of(stage_) + of(releasing_) + of(held_) + of(key_);
}

}  // namespace synth
