// play_live's own choices and options, beside the player's that apply to a
// live play: the one table its command line, its --help and its manual are
// made of.
#pragma once

#include <string>
#include <vector>

#include "midi/command_line.h"
#include "player/player.h"

namespace live {

// ALSA's buffer unless --buffer says otherwise, and the most it may say.
inline constexpr int DEFAULT_BUFFER_MS = 20;
inline constexpr int MOST_BUFFER_MS = 1000;

// play_live's own choices.
struct LiveChoices {
    bool jack = false;
    std::string device;
    int buffer_ms = 0;  // 0: not given
    std::string connect;
    bool list = false;
    std::string record;
    std::string record_audio;
};

// The player's options that apply to a live play (--gain, --instruments,
// --voices, --in-tune; --wav, --normalize and --expressive, which it always
// is, do not), storing into `choices`.
std::vector<midi::OptionSpec> live_player_options(player::Choices& choices);
// play_live's own options (--jack, --device, --buffer, --connect, --list,
// --record, --record-audio), storing into `live`.
std::vector<midi::OptionSpec> live_options(LiveChoices& live);
// Every option of play_live's own, in the order its usage shows them: the
// player's that apply, then its own.
std::vector<midi::OptionSpec> play_live_options(player::Choices& choices, LiveChoices& live);

// Throws midi::UsageError for the converter's options and the player's
// choices a live play is not played with, saying why: --cut, which ends a
// piece at the song tables' reach, and --normalize, which finds the gain
// of a whole piece, where a live play goes on. The page's live play, which
// takes all of render_midi's options, asks this too.
void check_live_options(const midi::Options& options, const player::Choices& choices);
// Throws midi::UsageError for choices that do not go together, those
// check_live_options() refuses among them, or --jack where it is not built.
void check_live(const LiveChoices& live, const midi::Options& options, const player::Choices& choices);

}  // namespace live
