#include "midi/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "midi/tempo_map.h"

namespace midi {

using driver::MAX_TICK;
using driver::song_seconds;
using driver::TICKS_LIMIT;
using synth::MAX_PITCH;
using synth::SAMPLE_RATE;

namespace {

// MIDI's percussion channel, 10, counted from 0.
constexpr std::uint8_t PERCUSSION = 9;

// Whether the notes and expression of `channel` are played: channel 10,
// percussion, only under Options::keep_percussion or Options::drums.
bool played(std::uint8_t channel, const Options& options) {
    return channel != PERCUSSION || options.keep_percussion || options.drums;
}

// Whether a note of `channel` is a drum's, kept at its key.
bool drum(std::uint8_t channel, const Options& options) { return channel == PERCUSSION && options.drums; }

// Whether program change `e` is followed: under Options::programs, but on
// the drum kit, which has one sound.
bool follows_program(const Expression& e, const Options& options) {
    return options.programs && !drum(e.channel, options);
}

struct Placed {
    std::uint64_t tick;       // song tick, saturated past the clock's range
    std::uint64_t file_tick;  // for the time in messages
    int pitch;
    std::uint32_t source;  // the note-on it comes from, in ParsedFile::note_ons
};

// The shift nearest `shift` that brings every note from `low` to `high` into
// 0 ... MAX_PITCH, by whole octaves from it if one does. MIDI notes span at
// most 127, so one always exists.
int fitting_shift(int shift, int low, int high) {
    const int least = -low;
    const int most = MAX_PITCH - high;
    for (int octaves = 0; octaves <= 24; ++octaves) {
        for (const int candidate : {shift - 12 * octaves, shift + 12 * octaves}) {
            if (candidate >= least && candidate <= most) {
                return candidate;
            }
        }
    }
    return std::clamp(shift, least, most);
}

// Keeps `voices` of the notes in [first, last), one tick's, sorted by
// pitch, by the rule stated with convert(); writes them, in ascending order,
// from `first` on and returns their end.
std::vector<Placed>::iterator keep_audible(std::vector<Placed>::iterator first, std::vector<Placed>::iterator last,
                                           std::size_t voices) {
    // Each distinct pitch, its first note and its number of copies.
    struct Pitch {
        std::vector<Placed>::iterator note;
        std::size_t copies;
        std::size_t kept;
    };
    std::vector<Pitch> distinct;
    for (auto n = first; n != last; ++n) {
        if (distinct.empty() || distinct.back().note->pitch != n->pitch) {
            distinct.push_back({n, 0, 0});
        }
        ++distinct.back().copies;
    }
    const std::size_t d = distinct.size();
    if (d >= voices) {
        for (std::size_t i = 0; i < voices; ++i) {
            // round(i x (d - 1) / (voices - 1)), halves up, in integers
            distinct[(2 * i * (d - 1) + (voices - 1)) / (2 * (voices - 1))].kept = 1;
        }
    } else {
        std::size_t places = voices - d;
        for (Pitch& p : distinct) p.kept = 1;
        for (std::size_t round = 2; places > 0; ++round) {
            for (std::size_t k = 0; k < d && places > 0; ++k) {
                // highest, lowest, next highest, next lowest, ...
                Pitch& p = distinct[k % 2 == 0 ? d - 1 - k / 2 : k / 2];
                if (p.copies >= round && p.kept < round) {
                    ++p.kept;
                    --places;
                }
            }
        }
    }
    std::vector<Placed> kept;
    for (const Pitch& p : distinct) {
        kept.insert(kept.end(), p.note, p.note + static_cast<std::ptrdiff_t>(p.kept));
    }
    return std::copy(kept.begin(), kept.end(), first);
}

// Every note played placed on the song clock, shifted (and folded, if
// asked), in order of tick then pitch; counts the percussion dropped and
// the notes folded.
std::vector<Placed> place_notes(const ParsedFile& file, const TempoMap& clock, const Options& options,
                                Conversion& song) {
    // The range of the notes played, for the shift that would fit them.
    int low = 127;
    int high = 0;
    for (const NoteOn& n : file.note_ons) {
        if (played(n.channel, options) && !drum(n.channel, options)) {
            low = std::min<int>(low, n.note);
            high = std::max<int>(high, n.note);
        }
    }
    std::vector<Placed> placed;
    for (const NoteOn& n : file.note_ons) {
        const auto source = static_cast<std::uint32_t>(&n - file.note_ons.data());
        if (!played(n.channel, options)) {
            ++song.percussion_dropped;
            continue;
        }
        if (drum(n.channel, options)) {
            placed.push_back({clock.song_tick(n.tick), n.tick, n.note, source});
            continue;
        }
        int pitch = n.note + options.shift;
        if (pitch < 0 || pitch > MAX_PITCH) {
            if (!options.fold_octaves) {
                char text[300];
                std::snprintf(text, sizeof text,
                              "note %d at %.3f s (byte %zu) is %d after the shift of %d, outside 0 to %d: --shift %d "
                              "brings every note of the piece (%d to %d) into range, or --fold-octaves moves those "
                              "outside it by octaves",
                              n.note, clock.seconds(n.tick), n.offset, pitch, options.shift, MAX_PITCH,
                              fitting_shift(options.shift, low, high), low, high);
                throw Error(text);
            }
            while (pitch < 0) pitch += 12;
            while (pitch > MAX_PITCH) pitch -= 12;
            ++song.folded;
        }
        placed.push_back({clock.song_tick(n.tick), n.tick, pitch, source});
    }
    if (placed.empty() && (song.percussion_dropped > 0 || !options.silence_without_notes)) {
        const char* const hint = options.drums_offered
                                     ? "no notes but on the percussion channel, 10 (--instruments plays them on the "
                                       "drum kit, --percussion as pitched notes)"
                                     : "no notes but on the percussion channel, 10 (--percussion plays them)";
        throw Error(song.percussion_dropped > 0 ? hint : "no notes");
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.pitch < b.pitch;
    });
    return placed;
}

// The error for notes from `past` on, past the last tick a note may take,
// naming the option that would help: a shorter tail when only the end
// marker overflows, --cut otherwise.
Error too_long(const std::vector<Placed>& placed, std::vector<Placed>::const_iterator past, const TempoMap& clock,
               const Options& options, std::uint32_t last_tick, std::uint32_t last_note_tick) {
    const std::uint64_t tail = static_cast<std::uint64_t>(options.tail);
    std::uint64_t first_past = past->file_tick;
    std::uint64_t last = past->file_tick;
    for (auto p = past; p != placed.end(); ++p) {
        first_past = std::min(first_past, p->file_tick);
        last = std::max(last, p->file_tick);
    }
    char text[400];
    const std::uint64_t end = placed.back().tick + tail;
    if (last_tick > MAX_TICK) {
        // The 32-bit clock: hours, and --cut keeps the song tables' 172 s.
        constexpr double HOUR = 3600.0;
        std::snprintf(text, sizeof text,
                      "the piece lasts %.1f h, past the %.1f h a piece played at run time may last (tick %u): its "
                      "first note past tick %u, which leaves the tail of %d ticks, is at %.1f h; --cut plays what "
                      "comes before %.1f s, the song tables' reach",
                      (clock.seconds(last) + song_seconds(static_cast<double>(tail))) / HOUR,
                      song_seconds(last_tick) / HOUR, last_tick, last_note_tick, options.tail,
                      clock.seconds(first_past) / HOUR, song_seconds(MAX_TICK - tail));
    } else if (placed.back().tick <= last_tick) {
        // Only the end marker overflows; a shorter tail may fit.
        const std::uint64_t fitting_tail = last_tick - placed.back().tick;
        std::string tail_hint;
        if (fitting_tail >= 1) {
            tail_hint = "--tail " + std::to_string(fitting_tail) + " would fit, or ";
        }
        std::snprintf(text, sizeof text,
                      "the end marker would fall at tick %llu (%.1f s), past tick %u (about %.0f s), the last "
                      "the song clock reaches: %s--cut drops the notes from %.3f s on, past tick %u",
                      static_cast<unsigned long long>(end), song_seconds(static_cast<double>(end)), last_tick,
                      song_seconds(last_tick), tail_hint.c_str(), clock.seconds(first_past), last_note_tick);
    } else {
        std::snprintf(text, sizeof text,
                      "the piece lasts %.1f s, past the %.1f s the song clock reaches (tick %u): its first note "
                      "past tick %u, which leaves the tail of %d ticks, is at %.3f s; --cut drops the notes "
                      "from there on",
                      clock.seconds(last) + song_seconds(static_cast<double>(tail)), song_seconds(last_tick), last_tick,
                      last_note_tick, options.tail, clock.seconds(first_past));
    }
    return Error(text);
}

// Drops the notes past the last tick that leaves the tail, with --cut, or
// throws the error that says how to fit them.
void fit_tail(std::vector<Placed>& placed, const TempoMap& clock, const Options& options, std::uint32_t last_tick,
              Conversion& song) {
    song.last_note_tick = last_tick - static_cast<std::uint32_t>(options.tail);
    const auto past = std::upper_bound(placed.cbegin(), placed.cend(), std::uint64_t{song.last_note_tick},
                                       [](std::uint64_t t, const Placed& p) { return t < p.tick; });
    if (past == placed.cend()) {
        return;
    }
    if (!options.cut) {
        throw too_long(placed, past, clock, options, last_tick, song.last_note_tick);
    }
    song.cut_notes = static_cast<std::size_t>(placed.cend() - past);
    placed.erase(past, placed.cend());
    if (placed.empty()) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "--cut leaves no notes: every note falls past tick %u (%.1f s), the last a note can "
                      "take before a tail of %d ticks",
                      song.last_note_tick, song_seconds(song.last_note_tick), options.tail);
        throw Error(text);
    }
}

// Keeps at most Options::voices notes a tick, by keep_audible(), counting
// those dropped and the ticks they were at.
void limit_crowded_ticks(std::vector<Placed>& placed, Conversion& song) {
    const auto voices = static_cast<std::size_t>(song.voices);
    auto out = placed.begin();
    for (auto group = placed.begin(); group != placed.end();) {
        auto next = group;
        while (next != placed.end() && next->tick == group->tick) ++next;
        auto kept_end = next;
        const auto count = static_cast<std::size_t>(next - group);
        if (count > voices) {
            song.crowded_dropped += count - voices;
            ++song.crowded_ticks;
            kept_end = keep_audible(group, next, voices);
        }
        out = out == group ? kept_end : std::move(group, kept_end, out);
        group = next;
    }
    placed.erase(out, placed.end());
}

// Under Options::expression: where the end marker falls, at the latest
// of `end` and the end of the release that the last note-off or lifted
// pedal starts (within the longest a note sounds); and every expression
// event of the channels played, at most at the clock's last tick, the
// program changes only under Options::programs.
std::uint64_t place_expression(const ParsedFile& file, const TempoMap& clock, const Options& options,
                               std::uint64_t last_note, std::uint64_t end, std::uint32_t last_tick, Conversion& song) {
    const NoteLengths& notes = *options.expression;
    const std::uint64_t horizon = last_note + static_cast<std::uint64_t>(
                                                  std::ceil(notes.longest_note_seconds * SAMPLE_RATE / TICKS_LIMIT));
    const std::uint64_t release_ticks = (notes.release_samples + TICKS_LIMIT - 1) / TICKS_LIMIT;
    std::vector<std::uint64_t> ticks(file.expression.size());
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        const Expression& e = file.expression[k];
        ticks[k] = clock.song_tick(e.tick);
        const bool ends = e.kind == Expression::note_off ||
                          (e.kind == Expression::controller && e.first == SUSTAIN_PEDAL);
        if (ends && ticks[k] <= horizon) {
            end = std::max(end, std::min<std::uint64_t>(ticks[k] + release_ticks, last_tick));
        }
    }
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        const Expression& e = file.expression[k];
        if (played(e.channel, options) && (e.kind != Expression::program || follows_program(e, options))) {
            song.expression.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks[k], last_tick)),
                                       static_cast<std::uint32_t>(k)});
        }
    }
    return end;
}

}  // namespace

Conversion convert(const ParsedFile& file, const Options& options) {
    if (options.tail < 1 || options.tail > static_cast<int>(MAX_TICK)) {
        // The end marker stands alone after the last notes.
        throw Error("a tail of " + std::to_string(options.tail) + " ticks: it must be 1 to " +
                    std::to_string(MAX_TICK));
    }
    // The clock's last tick: the 16-bit clock's for the song tables and
    // under --cut, the 32-bit one's otherwise.
    const std::uint32_t last_tick = options.long_clock && !options.cut ? driver::MAX_LONG_TICK : MAX_TICK;
    const TempoMap clock(file, last_tick);
    Conversion song;
    song.ignored = file.ignored;
    if (options.expression) {
        // Played as written, the bends and the controllers of the expression
        // (volume, expression, the pedal, the bend range's) of the channels
        // played are followed, and with instruments the program changes.
        for (const Expression& e : file.expression) {
            if (played(e.channel, options)) {
                song.ignored.pitch_bends -= e.kind == Expression::pitch_bend;
                song.ignored.controllers -= e.kind == Expression::controller;
                song.ignored.program_changes -= e.kind == Expression::program && follows_program(e, options);
            }
        }
        song.file_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(clock.song_tick(file.last_tick), last_tick));
    }
    song.voices = options.voices;
    song.last_tick = last_tick;
    std::vector<Placed> placed = place_notes(file, clock, options, song);
    fit_tail(placed, clock, options, last_tick, song);
    limit_crowded_ticks(placed, song);
    const std::size_t most_notes = options.long_clock ? MAX_LONG_NOTES : MAX_NOTES;
    if (placed.size() > most_notes) {
        throw Error(std::to_string(placed.size()) + " notes: the song tables hold at most " +
                    std::to_string(most_notes));
    }
    const auto tail = static_cast<std::uint64_t>(options.tail);
    // The tail after the last note, or after the file's own length with no
    // notes (Options::silence_without_notes), within the clock: fit_tail()
    // has left it room after the last note.
    std::uint64_t end = std::min<std::uint64_t>(
        (placed.empty() ? clock.song_tick(file.last_tick) : placed.back().tick) + tail, last_tick);
    if (options.expression && !placed.empty()) {
        end = place_expression(file, clock, options, placed.back().tick, end, last_tick, song);
    }
    song.times.reserve(placed.size() + 1);
    song.pitches.reserve(placed.size() + 1);
    song.sources.reserve(placed.size());
    for (const Placed& p : placed) {
        song.times.push_back(static_cast<std::uint32_t>(p.tick));
        song.pitches.push_back(static_cast<std::uint16_t>(p.pitch));
        song.sources.push_back(p.source);
    }
    song.times.push_back(static_cast<std::uint32_t>(end));
    song.pitches.push_back(0);
    song.note_count = placed.size();
    song.seconds = song_seconds(static_cast<double>(end));
    return song;
}

driver::LongSong Conversion::song() const {
    return {times.data(), pitches.data(), static_cast<std::uint32_t>(times.size())};
}

std::string summary(const Conversion& song) {
    char text[200];
    std::snprintf(text, sizeof text, ", %.1f s; dropped %zu (channel 10, percussion); moved by octaves %zu",
                  song.seconds, song.percussion_dropped, song.folded);
    std::string line = song.note_count > 0 ? plural(song.note_count, "note", "notes") + text
                                           : std::string("no notes: it plays as silence") + text;
    if (song.crowded_dropped > 0) {
        line += "; dropped " + plural(song.crowded_dropped, "note", "notes") + " at " +
                plural(song.crowded_ticks, "tick", "ticks") + " of more than " + std::to_string(song.voices);
    }
    if (song.cut_notes > 0) {
        std::snprintf(text, sizeof text, " past tick %u (%.1f s)", song.last_note_tick,
                      song_seconds(song.last_note_tick));
        line += "; cut " + plural(song.cut_notes, "note", "notes") + text;
    }
    std::vector<std::string> ignored;
    const Ignored& i = song.ignored;
    if (i.pitch_bends > 0) ignored.push_back(plural(i.pitch_bends, "pitch bend", "pitch bends"));
    if (i.program_changes > 0) ignored.push_back(plural(i.program_changes, "program change", "program changes"));
    if (i.controllers > 0) ignored.push_back(plural(i.controllers, "control change", "control changes"));
    if (i.aftertouch > 0) ignored.push_back(plural(i.aftertouch, "aftertouch message", "aftertouch messages"));
    for (std::size_t k = 0; k < ignored.size(); ++k) {
        line += (k == 0 ? "; ignored " : ", ") + ignored[k];
    }
    return line;
}

}  // namespace midi
