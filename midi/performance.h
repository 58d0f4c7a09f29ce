// A converted piece as the expressive player plays it: its notes with their
// velocities, their note-offs, the sustain pedal and the pitch bends, as
// cues on the song clock.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/performance.h"
#include "midi/convert.h"
#include "midi/reader.h"

namespace midi {

// The bend range until RPN 0 sets one: two semitones either way.
inline constexpr double DEFAULT_BEND_RANGE = 2.0;

// What each channel's controllers have set so far, and the cue an
// expression event makes under it: a note-off, the pedal, or a bend in
// semitones under the channel's bend range, which data entry sets while
// RPN 0 is selected (semitones by controller 6, cents by 38).
class ExpressionCues {
public:
    // The cue `e` makes at song tick `tick`, into `cue`; false when it
    // makes none (it selects a parameter, or sets the bend range while the
    // channel is not bent), once it has changed the channel's state.
    bool cue(const Expression& e, std::uint32_t tick, driver::Cue& cue);

private:
    struct ChannelState {
        std::uint8_t rpn = 127;  // 127 and 127: none selected
        std::uint8_t rpn_fine = 127;
        double range_semitones = DEFAULT_BEND_RANGE;
        double range_cents = 0.0;
        std::uint16_t bend = 8192;  // the middle: no bend

        double semitones() const;
    };
    ChannelState channels_[synth::CHANNELS];
};

// The cues of `song`, converted from `file` with Options::expression: every
// note it keeps, at its tick, with its note-on's velocity, and every event of
// its expression, in the order of the file's own time (the file's order
// within one of its ticks), as ExpressionCues makes them, then the end
// marker.
std::vector<driver::Cue> perform(const ParsedFile& file, const Conversion& song);

}  // namespace midi
