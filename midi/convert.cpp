#include "midi/convert.h"

#include <algorithm>
#include <cstdio>

namespace midi {

using driver::MAX_TICK;
using driver::song_seconds;
using driver::TICK_MICROSECONDS;
using driver::TICKS_LIMIT;
using synth::MAX_PITCH;
using synth::OSC_COUNT;
using synth::SAMPLE_RATE;

namespace {

// The song clock's ticks, SAMPLE_RATE / TICKS_LIMIT a second, of the file's ticks: exact
// rational arithmetic, so an event halfway between two song ticks always
// goes to the later one. Times far past the song clock's range saturate.
class Clock {
public:
    explicit Clock(const File& file) {
        if (file.division & 0x8000u) {
            // SMPTE: frames a second and ticks a frame.
            const int fps = smpte_frames_per_second(file.division);
            const std::uint64_t per_frame = file.division & 0xFFu;
            smpte_ = true;
            if (fps == 29) {
                scale_ = SAMPLE_RATE * 1001u;
                divisor_ = 30000u * per_frame * TICKS_LIMIT;
                ticks_per_second_ = 30000.0 * static_cast<double>(per_frame) / 1001.0;
            } else {
                scale_ = SAMPLE_RATE;
                divisor_ = static_cast<std::uint64_t>(fps) * per_frame * TICKS_LIMIT;
                ticks_per_second_ = static_cast<double>(fps) * static_cast<double>(per_frame);
            }
        } else {
            // Ticks a quarter note: a time is the sum of ticks times
            // microseconds a quarter, over divisor = ticks a quarter x the
            // microseconds of a song tick.
            divisor_ = std::uint64_t{file.division} * TICK_MICROSECONDS;
            microseconds_per_second_ = 1e6 * file.division;
        }
        cap_ = divisor_ * (std::uint64_t{MAX_TICK} + 2);
        if (smpte_) {
            return;  // the tempo does not count
        }
        segments_.push_back({0, 0, 500000, 0.0});  // 120 quarters a minute until told otherwise
        for (const Tempo& t : file.tempi) {
            const Segment next{t.tick, units_at(t.tick), t.microseconds_per_quarter, seconds(t.tick)};
            if (segments_.back().tick == t.tick) {
                segments_.back() = next;  // the last change at one tick holds
            } else {
                segments_.push_back(next);
            }
        }
    }

    // Song ticks at file tick `tick`, rounded to the nearest (halves up);
    // exact up to MAX_TICK + 2, which also stands for any later time.
    std::uint64_t song_tick(std::uint64_t tick) const {
        const std::uint64_t units = units_at(tick);
        return (units / divisor_) + ((units % divisor_) * 2 >= divisor_ ? 1 : 0);
    }

    // Seconds at file tick `tick`, for messages: not bounded by the song
    // clock, and not exact.
    double seconds(std::uint64_t tick) const {
        if (smpte_) {
            return static_cast<double>(tick) / ticks_per_second_;
        }
        const Segment& s = segment(tick);
        return s.seconds + static_cast<double>(tick - s.tick) * s.tempo / microseconds_per_second_;
    }

private:
    struct Segment {
        std::uint64_t tick;
        std::uint64_t units;  // time at `tick`
        std::uint32_t tempo;
        double seconds;  // time at `tick`, for messages
    };

    const Segment& segment(std::uint64_t tick) const {
        auto s = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](std::uint64_t t, const Segment& seg) { return t < seg.tick; });
        return *(s - 1);  // the first segment starts at tick 0
    }

    std::uint64_t add(std::uint64_t base, std::uint64_t ticks, std::uint64_t rate) const {
        if (rate != 0 && ticks > (cap_ - std::min(base, cap_)) / rate) {
            return cap_;
        }
        return std::min(cap_, base + ticks * rate);
    }

    std::uint64_t units_at(std::uint64_t tick) const {
        if (smpte_) {
            return add(0, tick, scale_);
        }
        const Segment& s = segment(tick);
        return add(s.units, tick - s.tick, s.tempo);
    }

    bool smpte_ = false;
    std::uint64_t scale_ = 0;
    std::uint64_t divisor_ = 1;
    std::uint64_t cap_ = 0;
    double ticks_per_second_ = 1.0;         // SMPTE
    double microseconds_per_second_ = 1.0;  // of a quarter note's tempo, times ticks a quarter
    std::vector<Segment> segments_;
};

struct Placed {
    std::uint64_t tick;       // song tick, saturated past the clock's range
    std::uint64_t file_tick;  // for the time in messages
    int pitch;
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

// Keeps OSC_COUNT of the notes in [first, last), one tick's, sorted by
// pitch, by the rule stated with convert(); writes them, in ascending order,
// from `first` on and returns their end.
std::vector<Placed>::iterator keep_audible(std::vector<Placed>::iterator first, std::vector<Placed>::iterator last) {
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
    constexpr std::size_t voices = OSC_COUNT;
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
        kept.insert(kept.end(), p.kept, *p.note);
    }
    return std::copy(kept.begin(), kept.end(), first);
}

}  // namespace

Song convert(const File& file, const Options& options) {
    if (options.tail < 1 || options.tail > static_cast<int>(MAX_TICK)) {
        // The end marker stands alone after the last notes.
        throw Error("a tail of " + std::to_string(options.tail) + " ticks: it must be 1 to " +
                    std::to_string(MAX_TICK));
    }
    const Clock clock(file);
    Song song;
    song.ignored = file.ignored;
    const auto dropped = [&](const NoteOn& n) { return n.channel == 9 && !options.keep_percussion; };
    // The range of the notes played, for the shift that would fit them.
    int low = 127;
    int high = 0;
    for (const NoteOn& n : file.notes) {
        if (!dropped(n)) {
            low = std::min<int>(low, n.note);
            high = std::max<int>(high, n.note);
        }
    }
    std::vector<Placed> placed;
    for (const NoteOn& n : file.notes) {
        if (dropped(n)) {
            ++song.percussion_dropped;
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
        placed.push_back({clock.song_tick(n.tick), n.tick, pitch});
    }
    if (placed.empty()) {
        throw Error(song.percussion_dropped > 0 ? "no notes but on the percussion channel, 10 (--percussion plays them)"
                                                : "no notes");
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.pitch < b.pitch;
    });

    // The notes must leave the tail before the clock's last tick.
    const std::uint64_t tail = static_cast<std::uint64_t>(options.tail);
    song.last_note_tick = MAX_TICK - static_cast<std::uint32_t>(tail);
    const auto past = std::upper_bound(placed.begin(), placed.end(), std::uint64_t{song.last_note_tick},
                                       [](std::uint64_t t, const Placed& p) { return t < p.tick; });
    if (past != placed.end()) {
        if (options.cut) {
            song.cut = static_cast<std::size_t>(placed.end() - past);
            placed.erase(past, placed.end());
            if (placed.empty()) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "--cut leaves no notes: every note falls past tick %u (%.1f s), the last a note can "
                              "take before a tail of %d ticks",
                              song.last_note_tick, song_seconds(song.last_note_tick), options.tail);
                throw Error(text);
            }
        } else {
            std::uint64_t first_past = past->file_tick;
            std::uint64_t last = past->file_tick;
            for (auto p = past; p != placed.end(); ++p) {
                first_past = std::min(first_past, p->file_tick);
                last = std::max(last, p->file_tick);
            }
            char text[400];
            const std::uint64_t end = placed.back().tick + tail;
            if (placed.back().tick <= MAX_TICK) {
                // Only the end marker overflows; a shorter tail may fit.
                const std::uint64_t fitting_tail = MAX_TICK - placed.back().tick;
                std::string tail_hint;
                if (fitting_tail >= 1) {
                    tail_hint = "--tail " + std::to_string(fitting_tail) + " would fit, or ";
                }
                std::snprintf(text, sizeof text,
                              "the end marker would fall at tick %llu (%.1f s), past tick %u (about 172 s), the last "
                              "the song clock reaches: %s--cut drops the notes from %.3f s on, past tick %u",
                              static_cast<unsigned long long>(end), song_seconds(static_cast<double>(end)), MAX_TICK,
                              tail_hint.c_str(), clock.seconds(first_past), song.last_note_tick);
            } else {
                std::snprintf(text, sizeof text,
                              "the piece lasts %.1f s, past the %.1f s the song clock reaches (tick %u): its first note "
                              "past tick %u, which leaves the tail of %d ticks, is at %.3f s; --cut drops the notes "
                              "from there on",
                              clock.seconds(last) + song_seconds(static_cast<double>(tail)),
                              song_seconds(MAX_TICK), MAX_TICK, song.last_note_tick, options.tail,
                              clock.seconds(first_past));
            }
            throw Error(text);
        }
    }

    // At most OSC_COUNT notes a tick.
    auto out = placed.begin();
    for (auto group = placed.begin(); group != placed.end();) {
        auto next = group;
        while (next != placed.end() && next->tick == group->tick) ++next;
        auto kept_end = next;
        const auto count = static_cast<std::size_t>(next - group);
        if (count > static_cast<std::size_t>(OSC_COUNT)) {
            song.crowded_dropped += count - OSC_COUNT;
            ++song.crowded_ticks;
            kept_end = keep_audible(group, next);
        }
        out = out == group ? kept_end : std::move(group, kept_end, out);
        group = next;
    }
    placed.erase(out, placed.end());

    if (placed.size() > MAX_NOTES) {
        throw Error(std::to_string(placed.size()) + " notes: the song tables hold at most " +
                    std::to_string(MAX_NOTES));
    }
    const std::uint64_t end = placed.back().tick + tail;
    for (const Placed& p : placed) {
        song.times.push_back(static_cast<std::uint16_t>(p.tick));
        song.pitches.push_back(static_cast<std::uint16_t>(p.pitch));
    }
    song.times.push_back(static_cast<std::uint16_t>(end));
    song.pitches.push_back(0);
    song.notes = placed.size();
    song.seconds = song_seconds(static_cast<double>(end));
    return song;
}

std::string summary(const Song& song) {
    char text[200];
    std::snprintf(text, sizeof text, ", %.1f s; dropped %zu (channel 10, percussion); moved by octaves %zu",
                  song.seconds, song.percussion_dropped, song.folded);
    std::string line = plural(song.notes, "note", "notes") + text;
    if (song.crowded_dropped > 0) {
        line += "; dropped " + plural(song.crowded_dropped, "note", "notes") + " at " +
                plural(song.crowded_ticks, "tick", "ticks") + " of more than " + std::to_string(OSC_COUNT);
    }
    if (song.cut > 0) {
        std::snprintf(text, sizeof text, " past tick %u (%.1f s)", song.last_note_tick,
                      song_seconds(song.last_note_tick));
        line += "; cut " + plural(song.cut, "note", "notes") + text;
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
