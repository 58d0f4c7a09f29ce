#include "midi/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "synth/voice_roster.h"

namespace midi {

using driver::MAX_TICK;
using driver::song_seconds;
using driver::TICKS_LIMIT;
using synth::MAX_PITCH;
using synth::SAMPLE_RATE;

namespace {

// MIDI's percussion channel, 10, counted from 0.
constexpr int PERCUSSION = 9;

}  // namespace

bool channel_played(int channel, const Options& options) {
    return channel != PERCUSSION || options.keep_percussion || options.drums;
}

bool drum_channel(int channel, const Options& options) { return channel == PERCUSSION && options.drums; }

bool follows_programs(int channel, const Options& options) {
    return options.programs && !drum_channel(channel, options);
}

int note_pitch(int channel, int note, const Options& options, bool& folded) {
    if (drum_channel(channel, options)) {
        folded = false;
        return note;  // a drum's key, within 0 ... MAX_PITCH
    }
    int pitch = note + options.shift;
    folded = (options.fold_octaves || options.long_clock) && (pitch < 0 || pitch > MAX_PITCH);
    if (folded) {
        while (pitch < 0) pitch += 12;
        while (pitch > MAX_PITCH) pitch -= 12;
    }
    return pitch;
}

namespace {

constexpr double HOUR = 3600.0;

// Whether `channel` is among `channels`, a bit each.
bool has_channel(std::uint16_t channels, int channel) { return ((channels >> channel) & 1u) != 0; }

// Whether an expression event is placed on the song clock: of a channel
// whose expression is placed, and a program change only of one whose
// programs are followed.
bool placed(const Expression& e, std::uint16_t channels, std::uint16_t programs) {
    return has_channel(channels, e.channel) && (e.kind != Expression::program || has_channel(programs, e.channel));
}

// Whether an expression event may start a release that the end marker
// waits for: a note-off, or the pedal.
bool ends_sound(const Expression& e) {
    return e.kind == Expression::note_off || (e.kind == Expression::controller && e.first == SUSTAIN_PEDAL);
}

// Takes the expression of the channels played out of the ignored events
// of `song`: played as written, the bends and the controllers of the
// expression (volume, expression, the pedal, the bend range's) are
// followed, and with instruments the program changes.
void count_followed(const Expression& e, const Options& options, Ignored& ignored) {
    if (channel_played(e.channel, options)) {
        ignored.pitch_bends -= e.kind == Expression::pitch_bend;
        ignored.controllers -= e.kind == Expression::controller;
        ignored.program_changes -= e.kind == Expression::program && follows_programs(e.channel, options);
    }
}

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

// The notes of one song tick as they come, in file order, kept by the rule
// stated with convert(): of each pitch, its first notes (as many as can be
// kept) and its number of copies, so that what a tick holds is bounded
// however many notes strike it.
class Tick {
public:
    // `keep_sources`: the tables take each note's note-on too.
    Tick(std::size_t voices, bool keep_sources) : voices_(voices), keep_sources_(keep_sources) {}

    void add(int pitch, std::uint32_t source) {
        if (copies_[pitch]++ == 0) {
            struck_.push_back(pitch);
        }
        if (sources_[pitch].size() < voices_) {
            sources_[pitch].push_back(source);
        }
        ++count_;
    }

    // Appends the notes kept, in ascending order, to the tables of `song`
    // at `tick`, counting those dropped; then holds none.
    void flush(std::uint32_t tick, Conversion& song) {
        if (count_ == 0) {
            return;
        }
        std::sort(struck_.begin(), struck_.end());
        const std::size_t d = struck_.size();
        std::size_t kept[MAX_PITCH + 1];
        if (count_ <= voices_) {
            for (const int p : struck_) kept[p] = copies_[p];
        } else {
            song.crowded_dropped += count_ - voices_;
            ++song.crowded_ticks;
            for (const int p : struck_) kept[p] = 0;
            if (d >= voices_) {
                // round(i x (d - 1) / (voices - 1)), halves up, in integers;
                // a single voice keeps the lowest.
                for (std::size_t i = 0; i < voices_ && voices_ > 1; ++i) {
                    kept[struck_[(2 * i * (d - 1) + (voices_ - 1)) / (2 * (voices_ - 1))]] = 1;
                }
                if (voices_ == 1) kept[struck_[0]] = 1;
            } else {
                std::size_t places = voices_ - d;
                for (const int p : struck_) kept[p] = 1;
                for (std::size_t round = 2; places > 0; ++round) {
                    for (std::size_t k = 0; k < d && places > 0; ++k) {
                        // highest, lowest, next highest, next lowest, ...
                        const int p = struck_[k % 2 == 0 ? d - 1 - k / 2 : k / 2];
                        if (copies_[p] >= round && kept[p] < round) {
                            ++kept[p];
                            --places;
                        }
                    }
                }
            }
        }
        for (const int p : struck_) {
            for (std::size_t j = 0; j < kept[p]; ++j) {
                song.times.push_back(tick);
                song.pitches.push_back(static_cast<std::uint16_t>(p));
                if (keep_sources_) song.sources.push_back(sources_[p][j]);
            }
            sources_[p].clear();
            copies_[p] = 0;
        }
        struck_.clear();
        count_ = 0;
    }

private:
    std::size_t voices_;
    bool keep_sources_;
    std::vector<std::uint32_t> sources_[MAX_PITCH + 1];
    std::size_t copies_[MAX_PITCH + 1] = {};
    std::vector<int> struck_;  // the distinct pitches
    std::size_t count_ = 0;
};

// The error for notes past the last tick a note may take, naming the
// option that would help: a shorter tail when only the end marker
// overflows, --cut otherwise. `first_past` is the file tick of the first of
// them, `last` of the last; `last_song_tick` the song tick of the last.
Error too_long(std::uint64_t first_past, std::uint64_t last, std::uint64_t last_song_tick, const TempoMap& clock,
               const Options& options, std::uint32_t last_tick, std::uint32_t last_note_tick) {
    const std::uint64_t tail = static_cast<std::uint64_t>(options.tail);
    char text[400];
    const std::uint64_t end = last_song_tick + tail;
    if (last_tick > MAX_TICK) {
        // The 32-bit clock: hours, and --cut keeps the song tables' 172 s.
        std::snprintf(text, sizeof text,
                      "the piece lasts %.1f h, past the %.1f h a piece played at run time may last (tick %u): its "
                      "first note past tick %u, which leaves the tail of %d ticks, is at %.1f h; --cut plays what "
                      "comes before %.1f s, the song tables' reach",
                      (clock.seconds(last) + song_seconds(static_cast<double>(tail))) / HOUR,
                      song_seconds(last_tick) / HOUR, last_tick, last_note_tick, options.tail,
                      clock.seconds(first_past) / HOUR, song_seconds(MAX_TICK - tail));
    } else if (last_song_tick <= last_tick) {
        // Only the end marker overflows; a shorter tail may fit.
        const std::uint64_t fitting_tail = last_tick - last_song_tick;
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

// The error for a piece with no notes whose events last past the clock's
// reach, ending at file tick `last`.
Error too_long_silence(std::uint64_t last, const TempoMap& clock, const Options& options, std::uint32_t last_tick) {
    const double seconds = clock.seconds(last) + song_seconds(static_cast<double>(options.tail));
    char text[300];
    if (last_tick > MAX_TICK) {
        std::snprintf(text, sizeof text,
                      "no notes, and events that last %.1f h with the tail, past the %.1f h a piece played at run "
                      "time may last (tick %u): --cut plays its first %.1f s as silence",
                      seconds / HOUR, song_seconds(last_tick) / HOUR, last_tick, song_seconds(MAX_TICK));
    } else {
        std::snprintf(text, sizeof text,
                      "no notes, and events that last %.1f s with the tail, past the %.1f s the song clock reaches "
                      "(tick %u)",
                      seconds, song_seconds(last_tick), last_tick);
    }
    return Error(text);
}

// The tail's check, and the clock's last tick: the 16-bit clock's for the
// song tables and under --cut, the 32-bit one's otherwise.
std::uint32_t clock_end(const Options& options) {
    if (options.tail < 1 || options.tail > static_cast<int>(MAX_TICK)) {
        // The end marker stands alone after the last notes.
        throw Error("a tail of " + std::to_string(options.tail) + " ticks: it must be 1 to " +
                    std::to_string(MAX_TICK));
    }
    return options.long_clock && !options.cut ? driver::MAX_LONG_TICK : MAX_TICK;
}

// A conversion made as the note-ons come, in the order of
// ParsedFile::note_ons: each is placed on the song clock, shifted (and
// folded), and kept, cut or dropped at once, so that it holds only the
// notes it keeps. The errors are those of the whole file, told by finish()
// in the order the rules stand in.
class Converter {
public:
    // `file` gives the tempo map and the length; its lists are not read.
    Converter(const ParsedFile& file, const Options& options)
        : file_(file),
          options_(options),
          last_tick_(clock_end(options)),
          clock_(file, last_tick_),
          tick_(static_cast<std::size_t>(options.voices), options.expression.has_value()) {
        song_.ignored = file.ignored;
        song_.voices = options.voices;
        song_.last_tick = last_tick_;
        song_.last_note_tick = last_tick_ - static_cast<std::uint32_t>(options.tail);
        if (options.expression) {
            for (int c = 0; c < synth::CHANNELS; ++c) {
                if (channel_played(c, options)) song_.expression_channels |= static_cast<std::uint16_t>(1u << c);
                if (follows_programs(c, options)) song_.program_channels |= static_cast<std::uint16_t>(1u << c);
            }
            const NoteLengths& notes = *options.expression;
            horizon_ = static_cast<std::uint64_t>(std::ceil(notes.longest_note_seconds * SAMPLE_RATE / TICKS_LIMIT));
            release_ticks_ = (notes.release_samples + TICKS_LIMIT - 1) / TICKS_LIMIT;
        }
    }

    void add(const NoteOn& n) {
        const std::uint32_t source = source_++;
        if (!channel_played(n.channel, options_)) {
            ++song_.percussion_dropped;
            return;
        }
        if (!drum_channel(n.channel, options_)) {
            low_ = std::min<int>(low_, n.note);
            high_ = std::max<int>(high_, n.note);
        }
        if (outside_) {
            return;  // refused: only the range of the notes still counts
        }
        bool folded = false;
        const int pitch = note_pitch(n.channel, n.note, options_, folded);
        if (pitch < 0 || pitch > MAX_PITCH) {
            outside_ = true;
            first_outside_ = n;
            return;
        }
        if (folded && song_.folded++ == 0) first_folded_ = n.offset;
        ++placed_;
        const std::uint64_t tick = clock_.song_tick(n.tick);
        last_placed_ = tick;
        if (tick > song_.last_note_tick) {
            // Past the last tick that leaves the tail: cut, or refused.
            if (past_++ == 0) first_past_ = n.tick;
            last_past_ = n.tick;
            return;
        }
        if (tick != at_) {
            tick_.flush(static_cast<std::uint32_t>(at_), song_);
            at_ = tick;
        }
        tick_.add(pitch, source);
        // Every note-off and pedal so far comes at or before this note.
        kept_ = true;
        if (ended_) {
            release_from_ = last_end_;
            releases_ = true;
        }
    }

    // Under Options::expression, takes an expression event, in the file's
    // order among the note-ons, out of the ignored ones if it is followed,
    // and counts it if it is placed. The end marker waits for the release
    // of the last note-off or pedal within the longest a note sounds of
    // the last note kept: the song clock runs with the file's, so those
    // that come after that note in the file stand after it on the clock.
    void follow(const Expression& e) {
        count_followed(e, options_, song_.ignored);
        song_.placed_expression += placed(e, song_.expression_channels, song_.program_channels);
        if (ends_sound(e)) {
            const std::uint64_t tick = clock_.song_tick(e.tick);
            last_end_ = tick;
            ended_ = true;
            if (kept_ && tick <= at_ + horizon_) {
                release_from_ = tick;
                releases_ = true;
            }
        }
    }

    // The conversion, or the error that refuses it.
    Conversion finish() {
        if (outside_) {
            const NoteOn& n = first_outside_;
            char text[300];
            std::snprintf(text, sizeof text,
                          "note %d at %.3f s (byte %u) is %d after the shift of %d, outside 0 to %d: --shift %d "
                          "brings every note of the piece (%d to %d) into range, or --fold-octaves moves those "
                          "outside it by octaves",
                          n.note, clock_.seconds(n.tick), n.offset, n.note + options_.shift, options_.shift, MAX_PITCH,
                          fitting_shift(options_.shift, low_, high_), low_, high_);
            throw Error(text);
        }
        if (placed_ == 0 && (song_.percussion_dropped > 0 || !options_.silence_without_notes)) {
            const char* const hint = options_.drums_offered
                                         ? "no notes but on the percussion channel, 10 (--instruments plays them on "
                                           "the drum kit, --percussion as pitched notes)"
                                         : "no notes but on the percussion channel, 10 (--percussion plays them)";
            throw Error(song_.percussion_dropped > 0 ? hint : "no notes");
        }
        if (past_ > 0) {
            if (!options_.cut) {
                throw too_long(first_past_, last_past_, last_placed_, clock_, options_, last_tick_,
                               song_.last_note_tick);
            }
            song_.cut_notes = past_;
            if (placed_ == past_) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "--cut leaves no notes: every note falls past tick %u (%.1f s), the last a note can "
                              "take before a tail of %d ticks",
                              song_.last_note_tick, song_seconds(song_.last_note_tick), options_.tail);
                throw Error(text);
            }
        }
        tick_.flush(static_cast<std::uint32_t>(at_), song_);
        const std::size_t notes = song_.times.size();
        const std::size_t most_notes = options_.long_clock ? MAX_LONG_NOTES : MAX_NOTES;
        if (notes > most_notes) {
            throw Error(std::to_string(notes) + " notes: the song tables hold at most " + std::to_string(most_notes));
        }
        const auto tail = static_cast<std::uint64_t>(options_.tail);
        std::uint64_t end = 0;
        if (notes == 0) {
            // No notes (Options::silence_without_notes): the file's own
            // length and the tail, as far as the clock reaches.
            end = clock_.song_tick(file_.last_tick) + tail;
            if (end > last_tick_ && !options_.cut) {
                throw too_long_silence(file_.last_tick, clock_, options_, last_tick_);
            }
            end = std::min<std::uint64_t>(end, last_tick_);
            // Without notes, no expression is placed.
            song_.expression_channels = 0;
            song_.program_channels = 0;
            song_.placed_expression = 0;
        } else {
            // The tail after the last note, which the notes past the tail's
            // room have left.
            end = song_.times.back() + tail;
            if (releases_) {
                end = std::max(end, std::min<std::uint64_t>(release_from_ + release_ticks_, last_tick_));
            }
        }
        if (song_.folded > 0 && !options_.fold_octaves) {
            song_.warnings.push_back(
                {plural(song_.folded, "note", "notes") + " outside 0 to " + std::to_string(MAX_PITCH) +
                     " after the shift of " + std::to_string(options_.shift) + " moved by octaves into it: --shift " +
                     std::to_string(fitting_shift(options_.shift, low_, high_)) + " brings every note of the piece (" +
                     std::to_string(low_) + " to " + std::to_string(high_) + ") into range",
                 first_folded_, true, song_.folded > 1});
        }
        song_.times.push_back(static_cast<std::uint32_t>(end));
        song_.pitches.push_back(0);
        song_.note_count = notes;
        song_.seconds = song_seconds(static_cast<double>(end));
        if (options_.expression) {
            song_.file_end = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(clock_.song_tick(file_.last_tick), last_tick_));
        }
        return std::move(song_);
    }

private:
    const ParsedFile& file_;
    const Options& options_;
    const std::uint32_t last_tick_;
    const TempoMap clock_;
    Conversion song_;
    Tick tick_;
    std::uint64_t at_ = 0;      // the song tick of the notes in tick_
    std::uint32_t source_ = 0;  // the next note-on's place in ParsedFile::note_ons
    int low_ = 127;             // the range of the notes played
    int high_ = 0;
    bool outside_ = false;  // a note falls outside the table, unfolded
    NoteOn first_outside_{};
    std::size_t first_folded_ = 0;   // the offset of the first note folded
    std::size_t placed_ = 0;         // notes played, within the table
    std::uint64_t last_placed_ = 0;  // the song tick of the last
    std::size_t past_ = 0;           // of them, past the last tick that leaves the tail
    std::uint64_t first_past_ = 0;   // the file ticks of the first and the last
    std::uint64_t last_past_ = 0;
    // Under Options::expression: the song ticks a note sounds at most and
    // a release lasts; the song tick of the last note-off or pedal, and of
    // the last within the first of the last note kept, once there are.
    std::uint64_t horizon_ = 0;
    std::uint64_t release_ticks_ = 0;
    bool kept_ = false;  // a note is kept
    bool ended_ = false;
    std::uint64_t last_end_ = 0;
    bool releases_ = false;
    std::uint64_t release_from_ = 0;
};

// Hands the note-ons of a file to a conversion, and under
// Options::expression its expression, to be followed, in the file's order.
class Feed final : public EventSink {
public:
    Feed(Converter& converter, bool expression) : converter_(converter), expression_(expression) {}
    void note_on(const NoteOn& note) override { converter_.add(note); }
    void expression(const Expression& e) override {
        if (expression_) converter_.follow(e);
    }

private:
    Converter& converter_;
    bool expression_;
};

}  // namespace

Conversion convert(const ParsedFile& file, const Options& options) {
    Converter converter(file, options);
    if (options.expression) {
        Feed feed(converter, true);
        for_each_event(file, feed);
    } else {
        for (const NoteOn& n : file.note_ons) converter.add(n);
    }
    return converter.finish();
}

Conversion convert(const ScannedFile& file, const Options& options) {
    Converter converter(file.file, options);
    Feed feed(converter, options.expression.has_value());
    file.for_each_event(feed);
    return converter.finish();
}

ExpressionPlaces::ExpressionPlaces(const ParsedFile& file, const Conversion& song)
    : clock_(file, song.last_tick),
      last_tick_(song.last_tick),
      channels_(song.expression_channels),
      programs_(song.program_channels) {}

bool ExpressionPlaces::place(const Expression& e, std::uint32_t& tick) const {
    if (!placed(e, channels_, programs_)) {
        return false;
    }
    tick = static_cast<std::uint32_t>(std::min<std::uint64_t>(clock_.song_tick(e.tick), last_tick_));
    return true;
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
