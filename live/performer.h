// The synthesizer played as MIDI messages arrive: each goes onto the song
// clock at a tick boundary, is played there on the expressive bank, and is
// handed on, with its tick, for the take; the bytes come out as render()
// is asked for them, by the thread that feeds the sound card or JACK.
//
// The take's bytes are exactly those render_midi --expressive makes of the
// take, under the same options, --instruments among them: its messages make
// the cues that the conversion and player::make_cues() make of the file
// (note_pitch(), channel_played(), follows_programs(), ExpressionCues), on
// the same instruments and drum kit, and the bank is mixed in the blocks
// player::play_cues() mixes, which it cuts at every cue. So that no block is
// mixed before the cues that fall inside it are known, a message is
// played at the first tick boundary at least LOOKAHEAD samples, one
// block, after it arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "driver/output.h"
#include "live/ring.h"
#include "midi/convert.h"
#include "player/cues.h"
#include "synth/expressive_bank.h"

namespace live {

// A MIDI channel message: its status byte and up to two data bytes.
struct Message {
    std::uint8_t status = 0;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

// A message as played: its tick, counted from the take's first message.
struct Played {
    std::uint32_t tick = 0;
    Message message;
};

// The samples a message waits at least before it sounds: one block.
inline constexpr std::uint32_t LOOKAHEAD = driver::BLOCK_SAMPLES;

// What the performer did with the messages it was given.
struct PerformerCounts {
    std::uint64_t played = 0;      // messages played and handed on for the take
    std::uint64_t notes = 0;       // of them, note-ons
    std::uint64_t folded = 0;      // notes moved by octaves (--fold-octaves)
    std::uint64_t percussion = 0;  // messages of channel 10, not played without --percussion or --instruments
    std::uint64_t outside = 0;     // notes outside the table after the shift, not played
    std::uint64_t deferred = 0;    // note-ons moved to a later tick: past the voices a tick holds, or after those
    std::uint64_t ignored =
        0;  // channel messages the synthesizer does not follow (pressure, programs unless --instruments, ...)
    std::uint64_t lost = 0;           // messages dropped because a queue was full or the take had run its length
    std::uint64_t lost_audio = 0;     // take samples the recorder could not take in time
    std::uint64_t keys_let_go = 0;    // of the messages played, note-offs of the keys still down at the stop
    std::uint64_t pedals_lifted = 0;  // and lifts of the pedals still down there
};

// What became of a message given to the performer, as counted in
// PerformerCounts.
enum class Outcome : std::uint8_t {
    played,      // played, and handed on for the take
    percussion,  // of channel 10, not played without --percussion
    outside,     // a note outside the table after the shift, not played
    ignored,     // not a message the synthesizer follows (nor counted, if not a channel message)
    lost,        // dropped: a queue was full, or the take had run its length
};

class Performer {
public:
    // Plays on an expressive bank of `options.voices` voices over `tables`
    // (started, and tuned by player::tune()), under the converter's
    // `options` as player::conversion_options_for() gives them for
    // --expressive, each mix scaled by `gain` (a factor). Each message
    // played goes to `take` and each of the take's bytes, from its first
    // message on, to `take_audio`, either of which may be null. Allocates
    // here and nowhere after.
    Performer(const synth::OscillatorBank& tables, const midi::Options& options, double gain, Ring<Played>* take,
              Ring<std::uint8_t>* take_audio);

    // A message that arrived `offset` samples after the next one render()
    // hands out; says what became of it.
    Outcome arrive(const Message& message, std::uint32_t offset);
    // The next `count` samples as bytes.
    void render(std::uint8_t* out, std::size_t count);
    // The stop: every key still down is let go and every sustain pedal
    // still down lifted, as note-offs and pedal lifts arriving before the
    // next sample render() hands out, so that the take ends with them and
    // its file leaves no note hanging; render() then plays their releases
    // out, as a render of the take does. No message is given after it.
    void stop();

    // Samples handed out so far.
    std::uint64_t position() const { return position_; }
    // Whether a message has been played: the take has begun.
    bool started() const { return started_; }
    // The sample, counted as position() counts them, the take starts at:
    // its first message's tick boundary.
    std::uint64_t take_start() const { return first_tick_ * driver::TICKS_LIMIT; }
    const PerformerCounts& counts() const { return counts_; }
    const synth::ExpressiveCounts& bank_counts() const { return bank_.counts(); }
    // The clipped samples and the mix's extremes of the bytes made so far.
    const driver::MixBytes& bytes() const { return bytes_; }

private:
    Outcome play(const Message& message, std::uint64_t tick, const player::Cue* cue);
    void mix_block();
    void hand_out(std::uint8_t* out, const std::uint8_t* from, std::size_t count);

    const midi::Options options_;
    // The instruments and the drum kit, under --instruments.
    std::unique_ptr<const synth::InstrumentSet> instruments_;
    synth::ExpressiveBank bank_;
    player::ExpressionCues expression_;
    driver::MixBytes bytes_;
    Ring<Played>* take_;
    Ring<std::uint8_t>* take_audio_;
    Ring<player::Cue> pending_;  // cues placed, not yet due, in order of tick
    player::Cue next_{};         // the first of them, taken out of the ring
    bool has_next_ = false;
    std::vector<double> mix_;  // a block's mix
    std::vector<std::uint8_t> block_;
    std::size_t block_size_ = 0;  // bytes of the last block mixed
    std::size_t block_read_ = 0;  // of them, handed out
    std::uint64_t position_ = 0;  // samples handed out
    std::uint64_t mixed_ = 0;     // samples mixed, from the take's start on
    bool started_ = false;
    std::uint64_t first_tick_ = 0;  // the take's first tick on the performer's clock
    std::uint64_t last_tick_ = 0;   // of the last message played
    int notes_at_last_tick_ = 0;
    // Of the messages played, each channel's keys down (note-ons less
    // note-offs, a key struck twice counted twice) and its sustain pedal.
    std::uint8_t keys_down_[synth::CHANNELS][128] = {};
    bool pedal_down_[synth::CHANNELS] = {};
    PerformerCounts counts_;
};

}  // namespace live
