// A take: the messages a live play played, with their ticks, as a Standard
// MIDI File that render_midi converts back to the same ticks, and the
// samples render_midi --expressive makes of it.
#pragma once

#include <cstdint>
#include <vector>

#include "live/performer.h"
#include "midi/convert.h"
#include "midi/writer.h"
#include "player/player.h"

namespace live {

// The take's file ticks a quarter note. With a tempo of TAKE_DIVISION x
// TICK_MICROSECONDS a quarter, a file tick lasts a song tick exactly, and
// the conversion's tempo map gives every message back the tick it was
// played at.
inline constexpr std::uint16_t TAKE_DIVISION = 60;

// The file of `take` (in order of tick): format 0, the tempo, then every
// message with its own status byte, and the end of the track at the last.
midi::Bytes take_file(const std::vector<Played>& take);

// The samples render_midi --expressive makes of `file`, a take, under
// `choices` and the converter's `options` as
// player::conversion_options_for() gives them: up to where its last sound
// ends, as the player finds it on `bank` (started; tuned here as the
// player tunes it). Throws midi::Error if the file cannot be converted.
std::uint64_t take_samples(const midi::Bytes& file, const midi::Options& options, const player::Choices& choices,
                           synth::OscillatorBank& bank);

}  // namespace live
