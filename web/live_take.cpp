#include "web/live_take.h"

#include <algorithm>

#include "driver/song_clock.h"
#include "midi/reader.h"
#include "synth/pitch_table.h"
#include "synth/tuning.h"

namespace web {
namespace {

// The take's ticks a quarter note. With a tempo of this many song ticks a
// quarter, TAKE_DIVISION x TICK_MICROSECONDS microseconds, a file tick is a
// song tick, exactly, as midi::TempoMap converts it.
constexpr std::uint16_t TAKE_DIVISION = 60;

// Channel 10, percussion, counted from 0.
constexpr int PERCUSSION_CHANNEL = 9;

constexpr std::uint8_t NOTE_OFF = 0x80;
constexpr std::uint8_t NOTE_ON = 0x90;
constexpr std::uint8_t CONTROLLER = 0xB0;
// A note-off's release velocity, which the synthesizer does not hear.
constexpr int RELEASE_VELOCITY = 64;

}  // namespace

LiveTake::LiveTake(synth::OscillatorBank& bank, const midi::Options& options, const player::Choices& choices)
    : tables_(bank), options_(options) {
    // As player::Player tunes the bank and makes its expressive one.
    tables_.tune(choices.in_tune ? synth::IN_TUNE_WAVETABLE_FREQUENCY : tables_.sustainfreq);
    wavetable_frequency_ = tables_.wavetable_frequency;
}

void LiveTake::settle() {
    if (ahead_ != nullptr && handed_ == ahead_end_) {
        bank_ = std::move(ahead_);  // the block mixed ahead ends here: it stands
        mixed_ = ahead_end_;
    } else if (ahead_ != nullptr && handed_ > mixed_) {
        double mix[driver::BLOCK_SAMPLES];
        bank_->mix_block(mix, static_cast<int>(handed_ - mixed_));  // the samples handed out of the copy's
        mixed_ = handed_;
    }
    ahead_.reset();
}

Played LiveTake::take(std::uint8_t status, int channel, int first, int second) {
    if (bank_ == nullptr) {
        bank_ = std::make_unique<synth::ExpressiveBank>(tables_.pitch_table, tables_.instrument(), options_.voices,
                                                        wavetable_frequency_);
    }
    settle();
    events_.push_back({tick(), static_cast<std::uint8_t>(status | channel), static_cast<std::uint8_t>(first),
                       static_cast<std::uint8_t>(second)});
    return Played::taken;
}

Played LiveTake::note_on(int channel, int key, int velocity) {
    if (channel == PERCUSSION_CHANNEL && !options_.keep_percussion) {
        return Played::channel;
    }
    // The note the bank sounds, shifted, and folded by octaves under
    // --fold-octaves, as the conversion places it.
    int pitch = key + options_.shift;
    if (pitch < 0 || pitch > synth::MAX_PITCH) {
        if (!options_.fold_octaves) {
            return Played::range;
        }
        while (pitch < 0) pitch += 12;
        while (pitch > synth::MAX_PITCH) pitch -= 12;
    }
    if (tick() != crowd_tick_) {
        crowd_tick_ = tick();
        crowd_ = 0;
    }
    if (crowd_ >= options_.voices) {
        return Played::crowded;  // the conversion would keep only `voices` of them
    }
    const Played played = take(NOTE_ON, channel, key, velocity);
    ++crowd_;
    bank_->note_on(channel, key, pitch, velocity);
    return played;
}

Played LiveTake::note_off(int channel, int key) {
    if (channel == PERCUSSION_CHANNEL && !options_.keep_percussion) {
        return Played::channel;
    }
    const Played played = take(NOTE_OFF, channel, key, RELEASE_VELOCITY);
    bank_->note_off(channel, key);
    return played;
}

Played LiveTake::pedal(int channel, int value) {
    if (channel == PERCUSSION_CHANNEL && !options_.keep_percussion) {
        return Played::channel;
    }
    const Played played = take(CONTROLLER, channel, midi::SUSTAIN_PEDAL, value);
    bank_->pedal(channel, value >= 64);
    return played;
}

void LiveTake::next_tick(double* out) {
    if (bank_ == nullptr) {
        std::fill(out, out + driver::TICKS_LIMIT, 0.0);
        return;
    }
    for (std::uint32_t at = 0; at < driver::TICKS_LIMIT;) {
        if (ahead_ == nullptr || handed_ == ahead_end_) {
            if (ahead_ != nullptr) {
                bank_ = std::move(ahead_);
                mixed_ = ahead_end_;
            }
            ahead_ = std::make_unique<synth::ExpressiveBank>(*bank_);
            ahead_->mix_block(ahead_mixes_, driver::BLOCK_SAMPLES);
            ahead_end_ = mixed_ + driver::BLOCK_SAMPLES;
        }
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(driver::TICKS_LIMIT - at, ahead_end_ - handed_));
        std::copy_n(ahead_mixes_ + (handed_ - mixed_), count, out + at);
        at += count;
        handed_ += count;
    }
}

midi::Bytes LiveTake::file() const {
    midi::FileBuilder file;
    file.format = 0;
    file.division = TAKE_DIVISION;
    midi::TrackBuilder& track = file.add();
    track.tempo(0, TAKE_DIVISION * driver::TICK_MICROSECONDS);
    std::uint32_t now = 0;
    for (const Event& e : events_) {
        track.event(e.tick - now, {e.status, e.first, e.second});
        now = e.tick;
    }
    track.end();
    return file.bytes();
}

}  // namespace web
