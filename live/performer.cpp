#include "live/performer.h"

#include <algorithm>

#include "driver/sample_format.h"
#include "midi/reader.h"

namespace live {
namespace {

// Cues placed and not yet due: those of the messages of one lookahead, at
// most a few hundred samples.
constexpr std::size_t PENDING_CUES = 4096;
// The velocity of the note-offs the stop plays: a keyboard's that sends none.
constexpr std::uint8_t RELEASE_VELOCITY = 64;

// The controllers the expressive player follows, as the reader keeps them.
bool followed(std::uint8_t controller) {
    return controller == midi::CHANNEL_VOLUME || controller == midi::CHANNEL_EXPRESSION ||
           controller == midi::SUSTAIN_PEDAL || controller == midi::DATA_ENTRY || controller == midi::DATA_ENTRY_FINE ||
           (controller >= midi::NRPN_FINE && controller <= midi::RPN);
}

}  // namespace

Performer::Performer(const synth::OscillatorBank& tables, const midi::Options& options, double gain, Ring<Played>* take,
                     Ring<std::uint8_t>* take_audio)
    : options_(options),
      instruments_(options.programs || options.drums ? std::make_unique<synth::InstrumentSet>(tables.pitch_table)
                                                     : nullptr),
      bank_(tables.pitch_table, tables.instrument(), options.voices, tables.wavetable_frequency, instruments_.get()),
      bytes_{gain},
      take_(take),
      take_audio_(take_audio),
      pending_(PENDING_CUES),
      mix_(driver::BLOCK_SAMPLES),
      block_(driver::BLOCK_SAMPLES) {}

Outcome Performer::arrive(const Message& message, std::uint32_t offset) {
    const std::uint8_t kind = message.status >> 4;
    const std::uint8_t channel = message.status & 0x0F;
    if (kind < 0x8 || kind == 0xF) {
        return Outcome::ignored;  // not a channel message
    }
    const bool note_on = kind == 0x9 && message.second > 0;
    const bool note_off = kind == 0x8 || (kind == 0x9 && message.second == 0);
    const bool program = kind == 0xC && midi::follows_programs(channel, options_);
    if (!note_on && !note_off && !(kind == 0xB && followed(message.first)) && kind != 0xE && !program) {
        ++counts_.ignored;
        return Outcome::ignored;
    }
    if (!midi::channel_played(channel, options_)) {
        ++counts_.percussion;
        return Outcome::percussion;
    }
    // The first tick boundary a lookahead on, and never before the last
    // message's: the take keeps the order of arrival.
    const std::uint64_t at = position_ + offset + LOOKAHEAD;
    const std::uint64_t boundary = (at + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT;
    std::uint64_t tick = std::max(boundary, last_tick_);
    if (note_on) {
        bool folded = false;
        const int pitch = midi::note_pitch(channel, message.first, options_, folded);
        if (pitch < 0 || pitch > synth::MAX_PITCH) {
            ++counts_.outside;
            return Outcome::outside;
        }
        // The conversion keeps at most `voices` notes a tick; a note past
        // them waits for the next tick, so that none is dropped.
        if (started_ && tick == last_tick_ && notes_at_last_tick_ >= options_.voices) {
            ++tick;
        }
        counts_.deferred += tick > boundary;
        const player::Cue cue{
            0,   player::Gesture::note_on, channel, message.first, message.second, static_cast<std::uint16_t>(pitch),
            0.0f};
        counts_.folded += folded;
        return play(message, tick, &cue);
    }
    const midi::Expression e{0,
                             0,
                             note_off      ? midi::Expression::note_off
                             : kind == 0xB ? midi::Expression::controller
                             : program     ? midi::Expression::program
                                           : midi::Expression::pitch_bend,
                             channel,
                             message.first,
                             note_off ? std::uint8_t{0} : message.second};
    player::Cue cue{};
    return play(message, tick, expression_.cue(e, 0, cue) ? &cue : nullptr);
}

Outcome Performer::play(const Message& message, std::uint64_t tick, const player::Cue* cue) {
    if (!started_) {
        started_ = true;
        first_tick_ = tick;
        last_tick_ = tick;
        mixed_ = take_start();
    }
    const std::uint64_t take_tick = tick - first_tick_;
    // The take's tail must still fit the clock a piece is played on.
    if (take_tick + static_cast<std::uint64_t>(options_.tail) > driver::MAX_LONG_TICK ||
        (cue != nullptr && !pending_.push({static_cast<std::uint32_t>(take_tick), cue->gesture, cue->channel, cue->key,
                                           cue->velocity, cue->pitch, cue->semitones}))) {
        ++counts_.lost;
        return Outcome::lost;
    }
    if (take_ != nullptr && !take_->push({static_cast<std::uint32_t>(take_tick), message})) {
        ++counts_.lost;  // played, but missing from the take
    }
    const std::uint8_t kind = message.status >> 4;
    std::uint8_t& down = keys_down_[message.status & 0x0F][message.first & 0x7F];
    if (kind == 0x9 && message.second > 0) {
        down = static_cast<std::uint8_t>(std::min(down + 1, 255));
    } else if ((kind == 0x8 || kind == 0x9) && down > 0) {
        --down;
    } else if (kind == 0xB && message.first == midi::SUSTAIN_PEDAL) {
        pedal_down_[message.status & 0x0F] = message.second >= 64;
    }
    notes_at_last_tick_ = tick == last_tick_ ? notes_at_last_tick_ : 0;
    last_tick_ = tick;
    if (cue != nullptr && cue->gesture == player::Gesture::note_on) {
        ++notes_at_last_tick_;
        ++counts_.notes;
    }
    ++counts_.played;
    return Outcome::played;
}

void Performer::stop() {
    for (int channel = 0; channel < synth::CHANNELS; ++channel) {
        const auto status = static_cast<std::uint8_t>(channel);
        for (int key = 0; key < 128; ++key) {
            while (keys_down_[channel][key] > 0) {
                const std::uint8_t held = keys_down_[channel][key];
                counts_.keys_let_go += arrive({static_cast<std::uint8_t>(0x80 | status), static_cast<std::uint8_t>(key),
                                               RELEASE_VELOCITY},
                                              0) == Outcome::played;
                if (keys_down_[channel][key] == held) {
                    keys_down_[channel][key] = 0;  // lost: the take has run its length
                }
            }
        }
        if (pedal_down_[channel]) {
            counts_.pedals_lifted += arrive({static_cast<std::uint8_t>(0xB0 | status), midi::SUSTAIN_PEDAL, 0}, 0) ==
                                     Outcome::played;
            pedal_down_[channel] = false;
        }
    }
}

// Mixes the block player::play_cues() would mix from here: the cues due
// played first, then up to the next cue, at most a block. The lookahead
// makes sure every cue before its end is known.
void Performer::mix_block() {
    const std::uint64_t origin = take_start();
    for (;;) {
        if (!has_next_) {
            has_next_ = pending_.pop(next_);
        }
        if (!has_next_ || origin + std::uint64_t{next_.tick} * driver::TICKS_LIMIT > mixed_) {
            break;
        }
        player::apply(next_, bank_);
        has_next_ = false;
    }
    std::uint64_t count = driver::BLOCK_SAMPLES;
    if (has_next_) {
        count = std::min(count, origin + std::uint64_t{next_.tick} * driver::TICKS_LIMIT - mixed_);
    }
    const int n = static_cast<int>(count);
    bank_.mix_block(mix_.data(), n);
    bytes_(mix_.data(), n, block_.data());
    block_size_ = count;
    block_read_ = 0;
    mixed_ += count;
}

void Performer::hand_out(std::uint8_t* out, const std::uint8_t* from, std::size_t count) {
    std::copy(from, from + count, out);
    position_ += count;
    if (take_audio_ == nullptr || !started_) {
        return;
    }
    const std::uint64_t origin = take_start();
    for (std::size_t i = 0; i < count; ++i) {
        if (position_ - count + i >= origin && !take_audio_->push(from[i])) {
            ++counts_.lost_audio;
        }
    }
}

void Performer::render(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        std::size_t n = 0;
        if (block_read_ < block_size_) {
            n = std::min(count, block_size_ - block_read_);
            hand_out(out, block_.data() + block_read_, n);
            block_read_ += n;
        } else if (!started_ || position_ < take_start()) {
            // Before the take the bank is silent, and is not mixed: the take
            // starts on a bank that has mixed nothing, as a render does.
            const std::uint64_t until = started_ ? take_start() - position_ : count;
            n = static_cast<std::size_t>(std::min<std::uint64_t>({count, until, driver::BLOCK_SAMPLES}));
            std::uint8_t bytes[driver::BLOCK_SAMPLES];
            std::fill(bytes, bytes + n, driver::sample_byte(0.0).byte);
            hand_out(out, bytes, n);
        } else {
            mix_block();
            continue;
        }
        out += n;
        count -= n;
    }
}

}  // namespace live
