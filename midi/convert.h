// Turning the notes of a MIDI file into the song tables: one event per
// note-on, at the tick of the song clock nearest to the note's time, at most
// OSC_COUNT of them a tick, with the end marker after the last note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/song_clock.h"
#include "driver/song_tables.h"
#include "midi/reader.h"
#include "midi/tempo_map.h"
#include "synth/pitch_table.h"

namespace midi {

// How long the notes of the player that follows the expression sound, which
// places the end marker after the last of them: a released note's release,
// and the longest any note sounds from its start (a note-off or a lifted
// pedal later than that after the last note releases nothing).
struct NoteLengths {
    std::uint32_t release_samples = 0;
    double longest_note_seconds = 0.0;
};

struct Options {
    int shift = -synth::OCTAVE_UP;  // added to every note number: the bank sounds each an octave up
    bool keep_percussion = false;   // channel 10 is dropped unless this or `drums` is set
    // Channel 10 is played on a drum kit: its notes are kept at their own
    // key, neither shifted nor folded nor refused for their range.
    bool drums = false;
    // The player offers the drum kit (render_midi's --instruments): a file
    // of drums alone is refused naming it.
    bool drums_offered = false;
    // Move the notes outside the table (0 to MAX_PITCH after the shift) by
    // octaves into it instead of failing. On the 32-bit clock, where a piece
    // is played rather than built into the song tables, they always are, and
    // unasked, a warning says so.
    bool fold_octaves = false;
    int tail = 240;    // ticks from the last note to the end marker, at least 1
    bool cut = false;  // drop the notes past MAX_TICK - tail instead of failing
    // Play on the 32-bit song clock, up to MAX_LONG_TICK, unless `cut` is
    // set; the song tables' 16-bit clock otherwise.
    bool long_clock = false;
    int voices = synth::OSC_COUNT;  // the most notes a tick keeps
    // Given the player's note lengths, place the file's expression on the
    // song clock too, and put the end marker after the last note-off's
    // release where that comes later; unset, the expression is left out.
    std::optional<NoteLengths> expression;
    // With the expression, place the program changes too (but those of the
    // drum kit's channel), for a player that follows them; without, they
    // stay ignored.
    bool programs = false;
    // A piece with no note at all (not even on the percussion channel)
    // plays as silence, up to its last event and then the tail, instead of
    // failing; like a piece with notes, only as far as the clock reaches,
    // unless `cut` stops it there.
    bool silence_without_notes = false;
};

// The song tables, and what the conversion did.
struct Conversion {
    std::vector<std::uint32_t> times;  // end marker included; at most MAX_TICK unless Options::long_clock
    std::vector<std::uint16_t> pitches;
    // Under Options::expression, which plays each note's velocity: of each
    // note, its note-on in ParsedFile::note_ons.
    std::vector<std::uint32_t> sources;
    // Under Options::expression, the channels whose expression is placed
    // on the song clock (ExpressionPlaces places it), a bit each: those
    // played, and of them, those whose program changes are followed; none
    // in a piece without notes. `placed_expression` counts the events.
    std::uint16_t expression_channels = 0;
    std::uint16_t program_channels = 0;
    std::size_t placed_expression = 0;
    // Under Options::expression: the tick of the file's last event, its
    // end of track included, within the clock.
    std::uint32_t file_end = 0;
    std::uint32_t last_tick = 0;  // the last tick the song clock reaches
    std::size_t note_count = 0;
    std::size_t percussion_dropped = 0;
    std::size_t folded = 0;
    std::size_t crowded_dropped = 0;   // notes beyond OSC_COUNT at one tick, dropped
    std::size_t crowded_ticks = 0;     // the ticks they were at
    std::size_t cut_notes = 0;         // notes past the last tick the tail leaves, dropped by Options::cut
    std::uint32_t last_note_tick = 0;  // the last tick a note could take: the clock's last - tail
    int voices = synth::OSC_COUNT;     // Options::voices
    Ignored ignored;                   // the file's events the synthesizer cannot play
    double seconds = 0.0;              // length of the rendered song
    std::vector<Warning> warnings;     // what the conversion mended unasked: notes folded by default

    // The tables as the driver plays them (driver/song_tables.h), a view valid
    // while this lives and is not changed.
    driver::LongSong song() const;
};

// Whether the notes and expression of `channel` (0 to 15) are played:
// channel 10 (9 from 0), percussion, only under Options::keep_percussion or
// Options::drums.
bool channel_played(int channel, const Options& options);
// Whether `channel` is played on the drum kit: channel 10 under
// Options::drums.
bool drum_channel(int channel, const Options& options);
// Whether the program changes of `channel` are followed: under
// Options::programs, but on the drum kit, which has one sound.
bool follows_programs(int channel, const Options& options);
// The pitch the bank sounds MIDI note `note` of `channel` at: on the drum
// kit its own key; otherwise the note shifted by Options::shift and, under
// Options::fold_octaves or on the 32-bit clock, moved by whole octaves into
// 0 ... MAX_PITCH, which `folded` then says; outside that range when it is
// not folded, and the note cannot be played.
int note_pitch(int channel, int note, const Options& options, bool& folded);

// Notes the song tables hold, beside the end marker.
inline constexpr std::size_t MAX_NOTES = driver::MAX_EVENTS - 1;
// Notes a song on the 32-bit clock holds: its event cursor is 32 bits.
inline constexpr std::size_t MAX_LONG_NOTES = 0xFFFFFFFEu;

// Places every note on the song clock (SAMPLE_RATE / TICKS_LIMIT ticks a
// second), shifts it, orders the events, keeps at most OSC_COUNT a tick and
// appends the end marker; throws Error, naming the option that would help
// where one would, if the result does not fit the song tables.
//
// At most OSC_COUNT notes of one tick can sound: the driver starts every
// event of a tick before the next sample, round the oscillators in turn, so
// a seventeenth takes the first one's oscillator before it is heard. Of a
// tick with more, the conversion keeps OSC_COUNT notes, in ascending order:
//   - unisons go first: every distinct pitch is kept once, and when fewer
//     than OSC_COUNT pitches are struck, the places left go to their repeats,
//     from the outside in (highest, lowest, next highest, ...), a second copy
//     of each before any third;
//   - when more than OSC_COUNT distinct pitches are struck, the lowest and
//     the highest stay, and the rest are chosen evenly by rank between them:
//     of d pitches, ranks round(i x (d - 1) / (OSC_COUNT - 1)) for
//     i = 0 ... OSC_COUNT - 1, so the bass, the melody and the spread of the
//     chord survive (a single voice keeps the lowest).
// The notes are taken in order, one at a time: beside the tables it makes,
// the conversion holds the notes of one tick, at most OSC_COUNT of each
// pitch, and its time grows with the notes.
Conversion convert(const ParsedFile& file, const Options& options);
// The same conversion, of the events a scan leaves in the file's bytes,
// which must still live: the notes converted as they are read, and under
// Options::expression the expression followed and counted among them, in
// one pass, holding no list of the file's events.
Conversion convert(const ScannedFile& file, const Options& options);

// Where the expression of a file converted under Options::expression falls
// on the song clock: every event of the channels played, those past the end
// marker included (at most at the clock's last tick: a sound may outlast
// the end marker, and the player that finds it does, player/player.h, plays
// on to it), the program changes only under Options::programs. The
// conversion counts them, and the player's cues place them again as they
// go through the file, so that no list of them is held.
class ExpressionPlaces {
public:
    // `song` is the conversion of `file`; the file's lists are not read.
    ExpressionPlaces(const ParsedFile& file, const Conversion& song);

    // Whether `e` is placed, and if so its song tick, in `tick`.
    bool place(const Expression& e, std::uint32_t& tick) const;

private:
    TempoMap clock_;
    std::uint32_t last_tick_;
    std::uint16_t channels_;
    std::uint16_t programs_;
};

// One line saying what the conversion made and left out, such as
// "1809 notes, 130.0 s; dropped 0 (channel 10, percussion); moved by octaves
// 0", followed, each only when its count is above 0, by the notes dropped at
// crowded ticks, the notes cut, and the ignored events.
std::string summary(const Conversion& song);

}  // namespace midi
