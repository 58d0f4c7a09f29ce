// A converted piece as the expressive player plays it: its notes with their
// velocities, their note-offs, the sustain pedal and the pitch bends, as
// cues on the song clock.
#pragma once

#include <vector>

#include "driver/performance.h"
#include "midi/convert.h"
#include "midi/reader.h"

namespace midi {

// The bend range until RPN 0 sets one: two semitones either way.
inline constexpr double DEFAULT_BEND_RANGE = 2.0;

// The cues of `song`, converted from `file` with Options::expression: every
// note it keeps, at its tick, with its note-on's velocity, and every event of
// its expression, in the order of the file's own time (the file's order
// within one of its ticks), then the end marker. A pitch bend becomes the
// semitones it stands for under the channel's bend range, which data entry
// sets while RPN 0 is selected (semitones by controller 6, cents by 38).
std::vector<driver::Cue> make_cues(const ParsedFile& file, const Conversion& song);

}  // namespace midi
