// The built-in song's two event tables. Their contents live in the generated
// data/song.cpp (or in the source a build converts from a MIDI file); the
// tools write those sources and nothing else edits them.
#pragma once

#include <cstdint>

namespace tables {

// Number of song events, the closing end marker included. It is defined
// with the song, which the build may take from another source than data/.
extern const std::uint16_t event_count;

// Event k starts at tick times[k] with note number pitches[k]. The ticks
// never decrease; the last event is the end marker (note 0).
extern const std::uint16_t times[];
extern const std::uint16_t pitches[];

}  // namespace tables
