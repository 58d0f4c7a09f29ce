// Reading a Standard MIDI File held in memory: its note-ons, its tempo map,
// counts of the events the synthesizer cannot play, and warnings for the
// small deviations from the format that real files carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace midi {

// What is wrong with a file or with the song it would make. `offset` is the
// byte of the file where the problem lies, if it lies at one.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
    Error(const std::string& what, std::size_t offset) : std::runtime_error(what), offset(offset), has_offset(true) {}

    std::size_t offset = 0;
    bool has_offset = false;
};

// A deviation from the format that the reader accepted, and what it did
// about it. `offset` is the byte where it was found, if it lies at one: the
// first of them when the message counts several.
struct Warning {
    std::string message;
    std::size_t offset = 0;
    bool has_offset = false;
    bool first_of_several = false;
};

// The line a program prints for an error, its message then " at byte N"
// where it has an offset, and for a warning, its message then " (at byte
// N)", or " (the first at byte N)".
std::string describe(const Error& error);
std::string describe(const Warning& warning);

// A note-on of velocity above 0, at `tick` of the file's own clock counted
// from the start of its track.
struct NoteOn {
    std::uint64_t tick;
    std::uint32_t offset;  // of the event in the file
    std::uint8_t channel;  // 0 to 15; the percussion channel, 10, is 9
    std::uint8_t note;
    std::uint8_t velocity = 127;  // 1 to 127
};

// An event that shapes the notes when they are played as written: a note's
// end, a control change the player follows, a pitch bend, or a program
// change.
struct Expression {
    enum Kind : std::uint8_t {
        note_off,    // a note-off, or a note-on of velocity 0: `first` is the note
        controller,  // `first` the controller, `second` its value
        pitch_bend,  // `value` 0 to 16383, 8192 in the middle
        program,     // `first` the program, 0 to 127
    };
    std::uint64_t tick;
    std::uint32_t offset;  // of the event in the file
    Kind kind;
    std::uint8_t channel;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint16_t value() const { return static_cast<std::uint16_t>(first | (second << 7)); }
};

// The controllers an expressive player follows: the channel's volume and
// expression, the sustain pedal, and the registered parameter numbers that
// set the bend range (RPN 0) by data entry; setting a non-registered one
// leaves RPN 0 unselected.
inline constexpr std::uint8_t CHANNEL_VOLUME = 7;
inline constexpr std::uint8_t CHANNEL_EXPRESSION = 11;
inline constexpr std::uint8_t SUSTAIN_PEDAL = 64;
inline constexpr std::uint8_t DATA_ENTRY = 6;
inline constexpr std::uint8_t DATA_ENTRY_FINE = 38;
inline constexpr std::uint8_t NRPN_FINE = 98;
inline constexpr std::uint8_t NRPN = 99;
inline constexpr std::uint8_t RPN_FINE = 100;
inline constexpr std::uint8_t RPN = 101;

// A tempo change: from `tick` on, a quarter note lasts this many microseconds.
struct Tempo {
    std::uint64_t tick;
    std::uint32_t microseconds_per_quarter;
};

// Channel events that are read and counted as not played. The song tables
// sound every note the same, at its table pitch, however the file bends,
// voices or shapes it, so the reader counts them all; a piece played as
// written (Options::expression) follows the pitch bends and the controllers
// above, and with instruments (Options::programs) the program changes, and
// the conversion takes those of the channels it plays out of its count.
struct Ignored {
    std::size_t pitch_bends = 0;
    std::size_t program_changes = 0;
    std::size_t controllers = 0;  // control changes, channel mode messages included
    std::size_t aftertouch = 0;   // key pressure and channel pressure
};

// What the song is made of: the note-ons, expression and tempo changes of
// all tracks, each list in order of tick (events of one tick in track order, then in
// file order).
struct ParsedFile {
    int format = 0;
    std::uint16_t division = 0;  // the header's word: ticks per quarter, or SMPTE frames
    std::vector<NoteOn> note_ons;
    std::vector<Expression> expression;  // note-offs, the controllers above, pitch bends, program changes
    std::vector<Tempo> tempi;
    std::uint64_t last_tick = 0;  // of the latest event of any track, end of track included
    Ignored ignored;
    std::vector<Warning> warnings;  // each kind at most once
};

// Frames a second of an SMPTE division (the header's word with its top bit
// set): the negated high byte; 29 stands for 29.97.
int smpte_frames_per_second(std::uint16_t division);

// `count` and the noun for it, `one` or `many`: "1 note", "3 notes".
std::string plural(std::size_t count, const char* one, const char* many);

// The most bytes read() takes: offsets are 32 bits.
inline constexpr std::size_t MAX_READ_BYTES = 0xFFFFFFFFu;

// The events read() lists, handed over one at a time.
class EventSink {
public:
    virtual void note_on(const NoteOn& note) = 0;
    virtual void expression(const Expression& event) = 0;

protected:
    ~EventSink() = default;
};

// Hands `sink` the note-ons and the expression of `file`'s lists merged in
// the file's order, by tick, then offset: the order
// ScannedFile::for_each_event() hands them in.
void for_each_event(const ParsedFile& file, EventSink& sink);

// Where a track's events lie, for going through them again: from `begin`
// up to `stop`, the end of the last of them that read() lists; the first
// is at `first_tick`.
struct TrackSpan {
    std::uint64_t first_tick;
    std::uint32_t begin;
    std::uint32_t stop;
};

// A file read through once by scan(): everything read() gives but the
// note-ons and the expression, which stay in the file's bytes until
// for_each_event() goes through them, in read()'s order, from a single
// pass over each track. It holds no event, so its size does not grow with
// them; it is valid while the bytes it was scanned from live.
class ScannedFile {
public:
    ParsedFile file;  // its note_ons and expression empty
    std::size_t note_on_count = 0;
    std::size_t expression_count = 0;

    // Hands `sink` every note-on and expression event of the file, in the
    // order of tick, then of the file (so each kind in the order of
    // ParsedFile's lists). The time taken grows with the events, and with
    // the logarithm of the tracks that sound at once.
    void for_each_event(EventSink& sink) const;
    // The file with its lists, gathered in lists of their exact size.
    ParsedFile parsed() const;

private:
    friend ScannedFile scan(const std::uint8_t* data, std::size_t size);
    const std::uint8_t* data_ = nullptr;
    std::vector<TrackSpan> tracks_;  // of the tracks holding listed events, in order of their first tick
};

// Reads a file held in memory as read() does, but for its note-ons and
// expression, which are counted and left to for_each_event(). Throws what
// read() throws.
ScannedFile scan(const std::uint8_t* data, std::size_t size);

// Reads a whole file held in memory: a Standard MIDI File of format 0 or 1,
// bare or in a RIFF RMID wrapper (whose "data" chunk holds it), of at most
// MAX_READ_BYTES. Throws Error, with the byte offset, for a file that
// cannot be read as one; accepts with a warning each of these:
//   - bytes after the last chunk that hold no MTrk header (padding);
//   - a chunk length that does not end where a chunk starts, when an MTrk
//     header stands further on: reading goes on from there (a track whose
//     length runs into the next one's header is read whole);
//   - chunks of a type other than MTrk, skipped;
//   - a track with no end-of-track event, when a chunk or the end of the
//     file follows it (otherwise its length is too short: refused);
//   - fewer track chunks than the header announces (those present are
//     read), or more;
//   - running status continued after a meta or system-exclusive event (the
//     last channel status goes on);
//   - bytes after a track's end-of-track event;
//   - a data byte of a channel message with its top bit set: its low seven
//     bits taken;
//   - a track's chunk length running past the end of the file: the track
//     read to the end, and an event the end cuts short dropped;
//   - a second MThd header once the tracks the first announced are read:
//     the file ends there, the rest being another file.
// A track chunk whose header the end of the file cuts, a track chunk whose
// length ends inside an event short of the end of the file, and a header
// chunk of another length than 6 with no chunk after it, are refused. The
// events are gathered in one pass over each track into lists of their exact
// size, in time that grows with the events and the logarithm of the tracks
// sounding at once, whatever the order of tracks and ticks. Never reads
// outside [data, data + size).
ParsedFile read(const std::uint8_t* data, std::size_t size);

}  // namespace midi
