// Reading a Standard MIDI File and turning its notes into the song tables:
// one event per note-on, at the tick of the song clock nearest to the note's
// time, with the end marker after the last note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/song_clock.h"
#include "synth/pitch_table.h"

namespace midi {

// What is wrong with a file or with the song it would make. `offset` is the
// byte of the file where the problem lies, if it lies at one.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
    Error(const std::string& what, std::size_t offset)
        : std::runtime_error(what), offset(offset), has_offset(true) {}

    std::size_t offset = 0;
    bool has_offset = false;
};

// A note-on of velocity above 0, at `tick` of the file's own clock counted
// from the start of its track.
struct NoteOn {
    std::uint64_t tick;
    std::uint8_t channel;  // 0 to 15; the percussion channel, 10, is 9
    std::uint8_t note;
    std::size_t offset;  // of the event in the file
};

// A tempo change: from `tick` on, a quarter note lasts this many microseconds.
struct Tempo {
    std::uint64_t tick;
    std::uint32_t microseconds_per_quarter;
};

// What the song is made of: the note-ons and tempo changes of all tracks,
// each list in order of tick (events of one tick in track order, then in
// file order).
struct File {
    int format = 0;
    std::uint16_t division = 0;  // the header's word: ticks per quarter, or SMPTE frames
    std::vector<NoteOn> notes;
    std::vector<Tempo> tempi;
};

// Reads a whole file held in memory; throws Error for anything that is not
// a well-formed Standard MIDI File of format 0 or 1. Never reads outside
// [data, data + size).
File read(const std::uint8_t* data, std::size_t size);

struct Options {
    int shift = -OCTAVE_UP;        // added to every note number: the bank sounds each an octave up
    bool keep_percussion = false;  // channel 10 is dropped unless this is set
    bool fold_octaves = false;     // move out-of-range notes by octaves instead of failing
    int tail = 240;                // ticks from the last note to the end marker, at least 1
};

// The song tables, and what the conversion did.
struct Song {
    std::vector<std::uint16_t> times;  // end marker included
    std::vector<std::uint16_t> pitches;
    std::size_t notes = 0;
    std::size_t percussion_dropped = 0;
    std::size_t folded = 0;
    double seconds = 0.0;  // length of the rendered song
};

// Notes the song tables hold, beside the end marker.
inline constexpr std::size_t MAX_NOTES = MAX_EVENTS - 1;

// Places every note on the song clock (SAMPLE_RATE / TICKS_LIMIT ticks a second), shifts
// it, orders the events and appends the end marker; throws Error if the
// result does not fit the song tables.
Song convert(const File& file, const Options& options);

}  // namespace midi
