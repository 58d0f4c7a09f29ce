/*
 * Turns the family and drum models, given in decibels, milliseconds and hertz, into sample counts,
 * per-sample factors and fixed-point steps. The InstrumentSet constructor does this once for every
 * family, band, pitch and drum key, through note_shape() and drum_hit(), and the accessors then
 * only index the results. The instruments point into the generated tables and copy no samples.
 * band_of() turns a note's increment into the band index that instrument() takes.
 */
#include "synth/instruments.h"

#include <algorithm>
#include <cmath>

namespace synth {
namespace {

constexpr double MS = SAMPLE_RATE / 1000.0;   // samples a millisecond
constexpr double CYCLE_UNITS = 4294967296.0;  // 2^32ths of a cycle, or of a step, in one

// The samples `ms` milliseconds last, at least one.
std::uint32_t samples_of(double ms) {
    // At least one, since callers divide by this count.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(ms * MS)));
}

// The factor a sample that makes a fall of RELEASE_DB in `samples` samples.
double fall_ratio(std::uint32_t samples) { return std::exp(-db_exponent(RELEASE_DB) / samples); }

NoteShape note_shape(const FamilyModel& model, double frequency, double middle_c) {
    NoteShape shape;
    shape.start_level = std::exp(db_exponent(model.handoff_db));
    shape.onset_samples = static_cast<std::uint32_t>(std::lround(model.onset_ms * MS));
    // With no onset the ratio stays 1.0, and the division by zero samples is avoided.
    if (shape.onset_samples > 0) {
        shape.onset_ratio = std::exp(db_exponent((model.onset_db - model.handoff_db) / shape.onset_samples));
    }
    // A holding family keeps the defaults, HOLDS and a ratio of 1.0. A decaying one falls from
    // onset_db to DECAYED_DB: piano at middle C covers 38 dB at 5 dB a second, 7.6 seconds; at
    // twice that frequency, 2^0.5 times as fast, about 5.4.
    if (!model.holds) {
        const double db_a_sample = model.decay_db_per_second * std::pow(frequency / middle_c, model.decay_tracking) /
                                   SAMPLE_RATE;
        shape.decay_samples = static_cast<std::uint32_t>(std::ceil((model.onset_db - DECAYED_DB) / db_a_sample));
        shape.decay_ratio = std::exp(db_exponent(-db_a_sample));
    }
    shape.release_samples = samples_of(model.release_ms);
    shape.release_step = -db_exponent(RELEASE_DB) / shape.release_samples;
    shape.release_ratio = std::exp(shape.release_step);
    return shape;
}

DrumHit drum_hit(int key) {
    const DrumKey& k = drum_key(key);
    const DrumModel& model = DRUM_MODELS[static_cast<int>(k.voice)];
    DrumHit hit;
    hit.voice = k.voice;
    std::uint32_t tone_samples = 0;
    if (model.tone_db > NO_PART) {
        const auto tone = static_cast<std::uint32_t>(model.tone);
        // The drum tones' cycles follow all the families' cycles in the same table.
        hit.cycle = tables::cycles + (tables::family_count * tables::cycle_bands + tone) * tables::cycle_entries;
        hit.tone_increment = model.tone_hz * k.tune / SAMPLE_RATE * CYCLE_UNITS;
        if (model.sweep_ms > 0.0) {
            hit.glide_samples = samples_of(model.sweep_ms * k.length);
            hit.tone_glide = std::exp(std::log(model.tone_end_hz / model.tone_hz) / hit.glide_samples);
        }
        hit.tone_level = std::exp(db_exponent(model.tone_db));
        tone_samples = samples_of(model.tone_ms * k.length);
        hit.tone_ratio = fall_ratio(tone_samples);
    }
    std::uint32_t noise_samples = 0;
    if (model.noise_db > NO_PART) {
        hit.noise_level = PEAK_AMPLITUDE * std::exp(db_exponent(model.noise_db));
        noise_samples = samples_of(model.noise_ms * k.length);
        hit.noise_ratio = fall_ratio(noise_samples);
        // Capped at one new step a sample. At the cap the fixed-point step is exactly 2^32, one
        // more than 32 bits hold, hence the 64-bit cast.
        const double rate = std::min(model.noise_hz * k.tune, static_cast<double>(SAMPLE_RATE));
        hit.noise_step = static_cast<std::uint64_t>(std::llround(rate / SAMPLE_RATE * CYCLE_UNITS));
        hit.highpass = model.highpass;
    }
    // The hit lasts as long as its longer part; an absent part counts as 0.
    hit.length = std::max(tone_samples, noise_samples);
    return hit;
}

}  // namespace

int band_of(double increment) {
    const double hertz = SAMPLE_RATE * increment / SUSTAIN_PERIOD;
    int band = 0;
    // A frequency equal to a band's top stays in that band; 500 Hz passes 200 and 400 and stops at
    // band 2. The test on band comes first, as BAND_TOP_HZ has no entry for the last band.
    while (band < BANDS - 1 && hertz > BAND_TOP_HZ[band]) {
        ++band;
    }
    return band;
}

InstrumentSet::InstrumentSet(const PitchTable& pitches) {
    const double middle_c = pitches.scale_table[MIDDLE_C];
    for (int f = 0; f < FAMILIES; ++f) {
        const FamilyModel& model = FAMILY_MODELS[f];
        for (int b = 0; b < BANDS; ++b) {
            Instrument instrument;
            instrument.attack = tables::family_attacks + static_cast<std::size_t>(f) * FAMILY_ATTACK_LENGTH;
            instrument.attack_length = FAMILY_ATTACK_LENGTH;
            instrument.sustain = Sustain::cycle;
            // Family by family, then band by band, the order instrument() indexes: with six bands,
            // family 2's band 3 is cycle 15.
            instrument.cycle = tables::cycles +
                               static_cast<std::size_t>(f * BANDS + b) * static_cast<std::size_t>(CYCLE_SAMPLES + 1);
            instrument.start_level = std::exp(db_exponent(model.handoff_db));
            instruments_.push_back(instrument);
        }
        for (int pitch = 0; pitch <= MAX_PITCH; ++pitch) {
            shapes_.push_back(note_shape(model, pitches.scale_table[pitch + OCTAVE_UP], middle_c));
        }
        log_levels_.push_back(db_exponent(model.level_db));
    }
    drums_.sustain = Sustain::drum;
    for (int key = 0; key < 128; ++key) {
        hits_.push_back(drum_hit(key));
    }
}

}  // namespace synth
