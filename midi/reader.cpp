#include "midi/reader.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace midi {
namespace {

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Puts `list`, the tempo changes of every track one track after another,
// in order of tick; those of one tick keep their order in it.
void sort_by_tick(std::vector<Tempo>& list) {
    const auto earlier = [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; };
    if (!std::is_sorted(list.begin(), list.end(), earlier)) {
        std::stable_sort(list.begin(), list.end(), earlier);
    }
}

// Puts the tracks in order of their first event's tick, those of one tick
// in file order: a radix sort of the ticks, eleven bits a pass, as many
// passes as the latest tick needs, so in time that grows with the tracks.
void sort_by_first_tick(std::vector<TrackSpan>& spans) {
    const auto earlier = [](const TrackSpan& a, const TrackSpan& b) { return a.first_tick < b.first_tick; };
    if (std::is_sorted(spans.begin(), spans.end(), earlier)) {
        return;
    }
    constexpr int BITS = 11;
    constexpr std::uint64_t DIGITS = std::uint64_t{1} << BITS;
    std::uint64_t latest = 0;
    for (const TrackSpan& s : spans) latest = std::max(latest, s.first_tick);
    std::vector<TrackSpan> sorted(spans.size());
    std::vector<std::size_t> place(DIGITS);
    for (int shift = 0; shift < 64 && (latest >> shift) != 0; shift += BITS) {
        std::fill(place.begin(), place.end(), 0);
        for (const TrackSpan& s : spans) ++place[(s.first_tick >> shift) & (DIGITS - 1)];
        std::size_t before = 0;
        for (std::size_t& p : place) {
            const std::size_t count = p;
            p = before;
            before += count;
        }
        for (const TrackSpan& s : spans) sorted[place[(s.first_tick >> shift) & (DIGITS - 1)]++] = s;
        spans.swap(sorted);
    }
}

// A view of the file. Offsets count from the start of the file, wrapper
// included. `has` tells whether a range lies within it; the reads of bytes,
// words and tags do not check, their callers ask `has` first.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint8_t byte(std::size_t at) const { return data_[at]; }
    std::uint32_t u16(std::size_t at) const { return (std::uint32_t{data_[at]} << 8) | data_[at + 1]; }
    std::uint32_t u32(std::size_t at) const { return (u16(at) << 16) | u16(at + 2); }
    std::uint32_t u32_le(std::size_t at) const {
        return std::uint32_t{data_[at]} | (std::uint32_t{data_[at + 1]} << 8) | (std::uint32_t{data_[at + 2]} << 16) |
               (std::uint32_t{data_[at + 3]} << 24);
    }
    bool tag(std::size_t at, const char* name) const {
        return std::equal(name, name + 4, data_ + at, [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
    }
    // A chunk's type is four printable ASCII characters; anything else is
    // not a chunk.
    bool printable_tag(std::size_t at) const {
        return std::all_of(data_ + at, data_ + at + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
    }
    // A whole chunk starts at `at`: an 8-byte header whose type is a name
    // and whose length stays within the file.
    bool chunk_at(std::size_t at) const { return has(at, 8) && printable_tag(at) && has(at + 8, u32(at + 4)); }
    // The bytes from `at` to the end of the file are "MTrk", or its start.
    bool track_tag_starts(std::size_t at) const {
        const std::size_t count = std::min<std::size_t>(4, size_ - at);
        return count > 0 && std::equal(data_ + at, data_ + at + count, "MTrk");
    }
    // The first `tag` (four characters) that starts in [from, to), or
    // NOT_FOUND.
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);
    std::size_t find_tag(const char* tag, std::size_t from, std::size_t to) const {
        const std::uint8_t* last = data_ + std::min(size_, to + 3);
        const std::uint8_t* found = std::search(data_ + from, last, tag, tag + 4);
        return found == last ? NOT_FOUND : static_cast<std::size_t>(found - data_);
    }
    std::size_t find_track_tag(std::size_t from, std::size_t to) const { return find_tag("MTrk", from, to); }
    // The four bytes at `at`, quoted, with unprintable ones shown as '?'.
    std::string quoted_tag(std::size_t at) const {
        std::string text = "\"";
        for (std::size_t i = at; i < at + 4; ++i) {
            text += (data_[i] >= 0x20 && data_[i] <= 0x7E && data_[i] != '"') ? static_cast<char>(data_[i]) : '?';
        }
        return text + "\"";
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// What the chunks of one file have shown so far that is worth a warning:
// for each kind, how often, and where first.
struct Quirk {
    std::size_t count = 0;
    std::size_t at = 0;
    // Counts one more at `offset`; true the first time.
    bool seen(std::size_t offset) {
        if (count++ == 0) at = offset;
        return count == 1;
    }
};

// The end of a track's end-of-track event when it has none, and the cut
// event of a track the end of the file cut none.
constexpr std::size_t NO_END = static_cast<std::size_t>(-1);

struct Quirks {
    Quirk running_after_meta;  // data bytes continuing a status across a meta or sysex event
    Quirk trailing_bytes;      // tracks with bytes after their end-of-track event
    Quirk without_end;         // tracks with no end-of-track event
    Quirk unknown_chunks;      // chunks of a type other than MTrk, skipped
    std::string first_unknown_tag;
    Quirk misframed;                        // no chunk where a chunk's length ends, and an MTrk header further on
    std::size_t first_misframed_track = 0;  // the MTrk header read on from, first time
    Quirk top_bit_data;                     // data bytes of channel messages with their top bit set
    Quirk past_end;                         // track chunk lengths running past the end of the file
    std::uint32_t past_end_length = 0;      // the first of them
    std::size_t past_end_held = 0;          // the bytes of it the file holds
    std::size_t cut_event = NO_END;         // the event its end cut short, dropped
};

// What an event of a track is to those who go through them: one that
// read() lists, one it does not, or the end of the track.
enum class EventKind { note_on, expression, other, end_of_track };

// Thrown inside a track that the end of the file cuts, where an event runs
// past it: the event is dropped and the track ends before it.
struct CutShort {};

// The events of one track chunk, from `begin` up to `end`, both within the
// file, one at a time. Scanning (with `out` and `quirks`), it checks them,
// refusing what cannot be read, and counts into those what it finds; going
// through the track again, it only decodes. In a track whose chunk length
// runs past the end of the file (`cut_by_end`), an event the end cuts short
// throws CutShort instead of an error.
class TrackReader {
public:
    TrackReader(const std::uint8_t* data, std::size_t begin, std::size_t end, bool cut_by_end = false,
                ParsedFile* out = nullptr, Quirks* quirks = nullptr)
        : data_(data), at_(begin), end_(end), cut_by_end_(cut_by_end), out_(out), quirks_(quirks) {}

    std::size_t at() const { return at_; }
    std::size_t end() const { return end_; }
    std::uint64_t tick() const { return tick_; }
    // The last event read, when it is a note-on or an expression event.
    const NoteOn& note() const { return note_; }
    const Expression& expression() const { return expression_; }

    // Reads the event at `at()`, its delta time first; at() must be below
    // end().
    EventKind next() {
        pending_top_bits_ = 0;
        pending_running_ = NO_END;
        tick_ += number();
        const std::size_t event = at_;
        if (at_ >= end_) {
            truncated("truncated event: the track ends after a delta time", event);
        }
        std::uint8_t status = data_[at_];
        if (status < 0x80) {
            if (running_ == 0) {
                throw Error("running status with no status byte", event);
            }
            if (after_meta_) {
                pending_running_ = event;
            }
            status = running_;
        } else {
            ++at_;
        }
        if (status < 0xF0) {
            running_ = status;
            after_meta_ = false;
            return channel_message(status, event);
        }
        if (status == 0xF0 || status == 0xF7) {
            after_meta_ = true;  // system exclusive: skipped
            skip(number(), event);
            return EventKind::other;
        }
        if (status == 0xFF) {
            after_meta_ = true;
            return meta(event);
        }
        throw Error("unexpected status byte " + hex_byte(status), event);
    }

    // Counts what the last event read showed worth a warning, once it is
    // read whole.
    void count_quirks() {
        if (quirks_ == nullptr) {
            return;
        }
        for (int i = 0; i < pending_top_bits_; ++i) quirks_->top_bit_data.seen(top_bits_[i]);
        if (pending_running_ != NO_END) quirks_->running_after_meta.seen(pending_running_);
    }

private:
    [[noreturn]] void truncated(const char* what, std::size_t offset) const {
        if (cut_by_end_) {
            throw CutShort{};
        }
        throw Error(what, offset);
    }

    // A variable-length number: at most four bytes, seven bits each, all but
    // the last with the top bit set.
    std::uint32_t number() {
        const std::size_t start = at_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_) {
                truncated("bad variable-length number: it runs past the end of the track", start);
            }
            const std::uint8_t b = data_[at_++];
            value = (value << 7) | (b & 0x7Fu);
            if (b < 0x80) {
                return value;
            }
        }
        throw Error("bad variable-length number: longer than four bytes", start);
    }

    void skip(std::uint32_t count, std::size_t event) {
        if (count > end_ - at_) {
            truncated("truncated event: its length runs past the end of the track", event);
        }
        at_ += count;
    }

    // The next byte of the event that starts at `event`.
    std::uint8_t next_byte(std::size_t event) {
        if (at_ >= end_) {
            truncated("truncated event: the track ends inside it", event);
        }
        return data_[at_++];
    }

    // A data byte of a channel message, its top bit dropped if set, as
    // players take it.
    std::uint8_t data_byte(std::size_t event) {
        const std::uint8_t b = next_byte(event);
        if (b >= 0x80) {
            top_bits_[pending_top_bits_++] = at_ - 1;
        }
        return b & 0x7Fu;
    }

    EventKind channel_message(std::uint8_t status, std::size_t event) {
        const std::uint8_t kind = status >> 4;
        const std::uint8_t first = data_byte(event);
        if (kind == 0xC) {
            // A program change: one data byte.
            if (out_ != nullptr) ++out_->ignored.program_changes;
            expression_ = {tick_,
                           static_cast<std::uint32_t>(event),
                           Expression::program,
                           static_cast<std::uint8_t>(status & 0x0F),
                           first,
                           0};
            return EventKind::expression;
        }
        if (kind == 0xD) {
            // Channel pressure: one data byte.
            if (out_ != nullptr) ++out_->ignored.aftertouch;
            return EventKind::other;
        }
        const std::uint8_t second = data_byte(event);
        const auto channel = static_cast<std::uint8_t>(status & 0x0F);
        const auto offset = static_cast<std::uint32_t>(event);
        if (kind == 0x9 && second > 0) {
            note_ = {tick_, offset, channel, first, second};
            return EventKind::note_on;
        }
        if (kind == 0x8 || kind == 0x9) {
            expression_ = {tick_, offset, Expression::note_off, channel, first, 0};
            return EventKind::expression;
        }
        if (kind == 0xA) {
            if (out_ != nullptr) ++out_->ignored.aftertouch;
            return EventKind::other;
        }
        if (kind == 0xB) {
            if (out_ != nullptr) ++out_->ignored.controllers;
            if (first == CHANNEL_VOLUME || first == CHANNEL_EXPRESSION || first == SUSTAIN_PEDAL ||
                first == DATA_ENTRY || first == DATA_ENTRY_FINE || (first >= NRPN_FINE && first <= RPN)) {
                expression_ = {tick_, offset, Expression::controller, channel, first, second};
                return EventKind::expression;
            }
            return EventKind::other;
        }
        if (out_ != nullptr) ++out_->ignored.pitch_bends;
        expression_ = {tick_, offset, Expression::pitch_bend, channel, first, second};
        return EventKind::expression;
    }

    EventKind meta(std::size_t event) {
        const std::uint8_t type = next_byte(event);
        const std::uint32_t length = number();
        const std::size_t body = at_;
        skip(length, event);
        if (type == 0x51) {
            if (length != 3) {
                throw Error("tempo event of length " + std::to_string(length) + " (3 expected)", event);
            }
            const std::uint32_t tempo = (std::uint32_t{data_[body]} << 16) | (std::uint32_t{data_[body + 1]} << 8) |
                                        data_[body + 2];
            if (tempo == 0) {
                throw Error("tempo of 0 microseconds a quarter note", event);
            }
            if (out_ != nullptr) out_->tempi.push_back({tick_, tempo});
        }
        return type == 0x2F ? EventKind::end_of_track : EventKind::other;
    }

    const std::uint8_t* data_;
    std::size_t at_;
    std::size_t end_;
    bool cut_by_end_;
    ParsedFile* out_;
    Quirks* quirks_;
    std::uint64_t tick_ = 0;
    std::uint8_t running_ = 0;  // no running status yet
    bool after_meta_ = false;   // a meta or sysex event came after the running status
    NoteOn note_{};
    Expression expression_{};
    // What the event being read showed: data bytes with the top bit set
    // (two at most), running status continued across a meta event.
    std::size_t top_bits_[2] = {};
    int pending_top_bits_ = 0;
    std::size_t pending_running_ = NO_END;
};

// How the scan of a track ended: the end of its end-of-track event, or
// NO_END; the event the end of the file cut short, or NO_END.
struct TrackEnd {
    std::size_t end_of_track = NO_END;
    std::size_t cut = NO_END;
};

// Scans the track chunk from `begin` to `end` into `scanned`: its tempo
// changes, counts and quirks, and where it lies, if it holds events that
// read() lists: up to the end of the last of them, where going through it
// again stops.
TrackEnd scan_track(const std::uint8_t* data, std::size_t begin, std::size_t end, bool cut_by_end, ScannedFile& scanned,
                    std::vector<TrackSpan>& spans, Quirks& quirks) {
    TrackReader track(data, begin, end, cut_by_end, &scanned.file, &quirks);
    TrackEnd how;
    bool listed = false;
    std::uint64_t first_tick = 0;
    std::size_t listed_end = begin;
    while (track.at() < end) {
        const std::size_t before = track.at();
        EventKind kind;
        try {
            kind = track.next();
        } catch (const CutShort&) {
            how.cut = before;
            break;
        }
        track.count_quirks();
        scanned.file.last_tick = std::max(scanned.file.last_tick, track.tick());
        if (kind == EventKind::note_on || kind == EventKind::expression) {
            ++(kind == EventKind::note_on ? scanned.note_on_count : scanned.expression_count);
            if (!listed) first_tick = track.tick();
            listed = true;
            listed_end = track.at();
        } else if (kind == EventKind::end_of_track) {
            how.end_of_track = track.at();
            break;
        }
    }
    if (listed) {
        spans.push_back({first_tick, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(listed_end)});
    }
    return how;
}

// The bytes of the Standard MIDI File inside a RIFF RMID wrapper, "RIFF",
// its length, "RMID", then chunks of a tag, a little-endian length and that
// many bytes (one more if odd): the "data" chunk holds the file. Returns its
// first byte and its end.
std::pair<std::size_t, std::size_t> rmid_data(const Reader& file) {
    if (!file.has(0, 12)) {
        throw Error("not a Standard MIDI File: a RIFF header cut short, " + std::to_string(file.size()) +
                        " bytes where it needs 12",
                    0);
    }
    if (!file.tag(8, "RMID")) {
        throw Error("not a Standard MIDI File: a RIFF file of form " + file.quoted_tag(8) +
                        "; MIDI in RIFF is of form \"RMID\"",
                    8);
    }
    std::size_t at = 12;
    while (file.has(at, 8)) {
        const std::uint32_t length = file.u32_le(at + 4);
        if (!file.has(at + 8, length)) {
            throw Error("RIFF chunk length " + std::to_string(length) + " runs past the end of the file", at + 4);
        }
        if (file.tag(at, "data")) {
            return {at + 8, at + 8 + std::size_t{length}};
        }
        at += 8 + std::size_t{length} + (length & 1u);
    }
    throw Error("RMID file with no \"data\" chunk, where its MIDI file would be", std::min(at, file.size()));
}

// The header chunk at `begin`: format, track count and division, checked;
// returns the offset where the chunks after it start.
std::size_t read_header(const Reader& file, std::size_t begin, ParsedFile& out, std::uint32_t& tracks) {
    if (!file.has(begin, 8) || !file.tag(begin, "MThd")) {
        throw Error("not a Standard MIDI File: it does not start with an MThd header", begin);
    }
    const std::uint32_t header_length = file.u32(begin + 4);
    const auto wrong_length = [&] {
        return Error("header chunk of length " + std::to_string(header_length) + " (6 expected)", begin + 4);
    };
    if (header_length < 6) {
        throw wrong_length();
    }
    if (!file.has(begin + 8, header_length)) {
        throw Error("chunk length " + std::to_string(header_length) + " runs past the end of the file", begin + 4);
    }
    // A longer header is allowed where a chunk starts after it, the room the
    // format leaves for more fields; otherwise its length is wrong.
    const std::size_t end = begin + 8 + std::size_t{header_length};
    if (header_length > 6 && end < file.size() && !file.chunk_at(end)) {
        throw wrong_length();
    }
    out.format = static_cast<int>(file.u16(begin + 8));
    tracks = file.u16(begin + 10);
    out.division = static_cast<std::uint16_t>(file.u16(begin + 12));
    if (out.format == 2) {
        throw Error("format 2 (independent sequences) is not supported: only formats 0 and 1", begin + 8);
    }
    if (out.format > 2) {
        throw Error("unknown format " + std::to_string(out.format), begin + 8);
    }
    if (out.division & 0x8000u) {
        const int fps = smpte_frames_per_second(out.division);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (out.division & 0xFFu) == 0) {
            throw Error("bad SMPTE division " + hex_byte(out.division >> 8) + hex_byte(out.division).substr(2),
                        begin + 12);
        }
    } else if (out.division == 0) {
        throw Error("division of 0 ticks a quarter note", begin + 12);
    }
    return end;
}

// Reads the chunks from `at` to the end of the file into `scanned`: tracks
// are scanned, chunks of other types skipped. Where a chunk's length does
// not end at another chunk, the reader goes on from the next MTrk header,
// if one stands in what is left; bytes holding none are padding. Once the
// `announced` tracks are read, a second header ends the file. Returns the
// number of tracks read; `at` ends where reading stopped.
std::uint32_t read_chunks(const Reader& file, std::size_t& at, std::uint32_t announced, ScannedFile& scanned,
                          std::vector<TrackSpan>& spans, Quirks& quirks) {
    std::uint32_t found = 0;
    const std::size_t end = file.size();
    std::vector<Warning>& warnings = scanned.file.warnings;
    // Once the announced tracks are read, a header in [from, to), which
    // reading would go past, ends the file: another one starts there.
    const auto second_file = [&](std::size_t from, std::size_t to) {
        const std::size_t header = found >= std::max<std::uint32_t>(announced, 1)
                                       ? file.find_tag("MThd", from, std::min(to, end))
                                       : Reader::NOT_FOUND;
        if (header == Reader::NOT_FOUND) {
            return false;
        }
        warnings.push_back({"a second MThd header after the " + plural(announced, "track", "tracks") +
                                " the first announces: the file ends there, and the " +
                                plural(end - header, "byte", "bytes") + " from there on, another file, not played",
                            header, true});
        at = header;
        return true;
    };
    while (at < end) {
        if (second_file(at, at + 1)) {
            break;
        }
        if (file.track_tag_starts(at)) {
            if (!file.has(at, 8)) {
                throw Error("track chunk cut short: " + plural(end - at, "byte", "bytes") + " of its 8-byte header",
                            at);
            }
            const std::uint32_t length = file.u32(at + 4);
            // A length past the end of the file: the track is read to it.
            const bool past_end = !file.has(at + 8, length);
            const std::size_t chunk_end = past_end ? end : at + 8 + std::size_t{length};
            const TrackEnd track = scan_track(file.data(), at + 8, chunk_end, past_end, scanned, spans, quirks);
            ++found;
            if (past_end && quirks.past_end.seen(at + 4)) {
                quirks.past_end_length = length;
                quirks.past_end_held = end - (at + 8);
                quirks.cut_event = track.cut;
            }
            if (track.end_of_track == NO_END) {
                // The chunk ran out first: the rest of the track may lie
                // after it, where no chunk then starts.
                if (chunk_end < end && !file.chunk_at(chunk_end) && !file.track_tag_starts(chunk_end)) {
                    throw Error("the track has no end-of-track event and no chunk follows it: its chunk length, " +
                                    std::to_string(length) + ", is too short",
                                at + 4);
                }
                if (!past_end) quirks.without_end.seen(chunk_end);
            } else if (track.end_of_track < chunk_end) {
                // A length too long runs into the next track's header.
                const std::size_t next = file.find_track_tag(track.end_of_track, chunk_end);
                if (second_file(track.end_of_track, next == Reader::NOT_FOUND ? chunk_end : next)) {
                    break;
                }
                if (next != Reader::NOT_FOUND) {
                    if (quirks.misframed.seen(chunk_end)) quirks.first_misframed_track = next;
                    at = next;
                    continue;
                }
                quirks.trailing_bytes.seen(track.end_of_track);
            }
            at = chunk_end;
        } else if (file.chunk_at(at)) {
            if (quirks.unknown_chunks.seen(at)) quirks.first_unknown_tag = file.quoted_tag(at);
            at += 8 + std::size_t{file.u32(at + 4)};
        } else {
            const std::size_t next = file.find_track_tag(at, end);
            if (second_file(at, next == Reader::NOT_FOUND ? end : next)) {
                break;
            }
            if (next == Reader::NOT_FOUND) {
                warnings.push_back(
                    {plural(end - at, "byte", "bytes") + " after the last chunk do not make a chunk: ignored", at,
                     true});
                break;
            }
            if (quirks.misframed.seen(at)) quirks.first_misframed_track = next;
            at = next;
        }
    }
    return found;
}

// The warning for a quirk seen at least once: its message, with the first
// offset.
void warn(ParsedFile& out, const Quirk& quirk, const std::string& message) {
    if (quirk.count > 0) {
        out.warnings.push_back({message, quirk.at, true, quirk.count > 1});
    }
}

void add_quirk_warnings(ParsedFile& out, const Quirks& quirks) {
    // A length too long ends inside the next header; elsewhere, bytes that
    // make no chunk stand before it.
    const std::size_t from = quirks.misframed.at;
    const std::size_t track = quirks.first_misframed_track;
    const std::string first = track < from ? "a chunk's length runs " + plural(from - track, "byte", "bytes") +
                                                 " into the MTrk header at byte " + std::to_string(track)
                                           : plural(track - from, "byte", "bytes") +
                                                 " that make no chunk stand before the MTrk header at byte " +
                                                 std::to_string(track);
    warn(out, quirks.misframed,
         (quirks.misframed.count > 1
              ? "misframed chunks " + plural(quirks.misframed.count, "time", "times") + ", the first: "
              : std::string()) +
             first + ": read on from there");
    warn(out, quirks.unknown_chunks,
         plural(quirks.unknown_chunks.count, "chunk", "chunks") + " of a type other than MTrk skipped, such as " +
             quirks.first_unknown_tag);
    warn(out, quirks.without_end,
         plural(quirks.without_end.count, "track ends", "tracks end") +
             " without an end-of-track event: played to the end of the chunk");
    warn(out, quirks.running_after_meta,
         "running status continued after a meta or system-exclusive event " +
             plural(quirks.running_after_meta.count, "time", "times") + ": the channel status before it kept");
    warn(out, quirks.trailing_bytes,
         "bytes after the end-of-track event in " + plural(quirks.trailing_bytes.count, "track", "tracks") +
             ": ignored");
    warn(out, quirks.top_bit_data,
         plural(quirks.top_bit_data.count, "data byte", "data bytes") +
             " of channel messages with the top bit set: taken as their low seven bits");
    const std::string cut = quirks.cut_event == NO_END ? std::string()
                                                       : ", and the event it cuts short, at byte " +
                                                             std::to_string(quirks.cut_event) + ", dropped";
    const std::string length = std::to_string(quirks.past_end_length);
    const std::string held = plural(quirks.past_end_held, "byte", "bytes");
    warn(out, quirks.past_end,
         (quirks.past_end.count == 1
              ? "a track's chunk length, " + length + ", runs past the end of the file, which holds " + held +
                    " of it: read to the end"
              : std::to_string(quirks.past_end.count) +
                    " tracks' chunk lengths run past the end of the file, the first, " + length + ", with " + held +
                    " of it there: each read to the end") +
             cut);
}

// A scan, and where the tracks that hold listed events lie, in order of
// their first.
using Scan = std::pair<ScannedFile, std::vector<TrackSpan>>;

// Scans the Standard MIDI File held in [begin, file.size()) of `file`.
Scan scan_smf(const Reader& file, std::size_t begin) {
    ScannedFile scanned;
    ParsedFile& out = scanned.file;
    std::uint32_t tracks = 0;
    std::size_t at = read_header(file, begin, out, tracks);
    Quirks quirks;
    std::vector<TrackSpan> spans;
    const std::uint32_t found = read_chunks(file, at, tracks, scanned, spans, quirks);
    if (found != tracks) {
        const std::string announced = "the header announces " + plural(tracks, "track", "tracks") +
                                      " but the file holds " + std::to_string(found);
        if (found == 0) {
            throw Error(announced, at);
        }
        out.warnings.push_back({announced + (found < tracks ? ": playing those" : ": playing them all"), at, true});
    }
    add_quirk_warnings(out, quirks);
    sort_by_tick(out.tempi);
    sort_by_first_tick(spans);
    return {std::move(scanned), std::move(spans)};
}

// The scan of `size` bytes at `data`, bare or in an RMID wrapper.
Scan scan_any(const std::uint8_t* data, std::size_t size) {
    if (size > MAX_READ_BYTES) {
        throw Error("a file of " + std::to_string(size) + " bytes, more than the " + std::to_string(MAX_READ_BYTES) +
                    " the reader takes");
    }
    if (size >= 4 && std::equal(data, data + 4, "RIFF")) {
        const auto [begin, end] = rmid_data(Reader(data, size));
        // Offsets stay those of the whole file: the reader ends where the
        // data chunk does.
        return scan_smf(Reader(data, end), begin);
    }
    return scan_smf(Reader(data, size), 0);
}

// Gathers the events handed over into a ParsedFile's lists.
class Gather final : public EventSink {
public:
    explicit Gather(ParsedFile& file) : file_(file) {}
    void note_on(const NoteOn& note) override { file_.note_ons.push_back(note); }
    void expression(const Expression& event) override { file_.expression.push_back(event); }

private:
    ParsedFile& file_;
};

}  // namespace

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int smpte_frames_per_second(std::uint16_t division) { return -static_cast<std::int8_t>(division >> 8); }

std::string describe(const Error& error) {
    return error.has_offset ? std::string(error.what()) + " at byte " + std::to_string(error.offset) : error.what();
}

std::string describe(const Warning& warning) {
    if (!warning.has_offset) {
        return warning.message;
    }
    return warning.message + (warning.first_of_several ? " (the first at byte " : " (at byte ") +
           std::to_string(warning.offset) + ")";
}

ScannedFile scan(const std::uint8_t* data, std::size_t size) {
    auto [scanned, spans] = scan_any(data, size);
    scanned.data_ = data;
    scanned.tracks_ = std::move(spans);
    return std::move(scanned);
}

void ScannedFile::for_each_event(EventSink& sink) const {
    // One reader a track, from its first listed event on. The earliest of
    // those sounding, of the first track for one tick, is the current one,
    // which hands its events over while it stays the earliest; a heap holds
    // the others, the earliest on top. A track joins once the current
    // event reaches its first tick.
    struct Cursor {
        // Made where it stays, the track's reader at its start.
        Cursor(const std::uint8_t* data, const TrackSpan& span)
            : track(data, span.begin, span.stop), order(span.begin) {}
        TrackReader track;
        std::uint32_t order;  // the track's place in the file
        EventKind kind = EventKind::other;
    };
    const auto later = [](const Cursor& a, const Cursor& b) {
        return a.track.tick() != b.track.tick() ? a.track.tick() > b.track.tick() : a.order > b.order;
    };
    // Moves `c` on to its next listed event; false at the end of its track.
    const auto advance = [](Cursor& c) {
        while (c.track.at() < c.track.end()) {
            c.kind = c.track.next();
            if (c.kind == EventKind::note_on || c.kind == EventKind::expression) {
                return true;
            }
            if (c.kind == EventKind::end_of_track) {
                return false;
            }
        }
        return false;
    };
    std::vector<Cursor> heap;
    std::size_t joining = 0;
    if (tracks_.empty()) {
        return;
    }
    std::optional<Cursor> started(std::in_place, data_, tracks_[joining++]);
    Cursor& current = *started;
    advance(current);  // its first listed event, at its first tick
    for (;;) {
        while (joining < tracks_.size() && tracks_[joining].first_tick <= current.track.tick()) {
            heap.emplace_back(data_, tracks_[joining++]);
            advance(heap.back());
            if (later(current, heap.back())) std::swap(current, heap.back());
            std::push_heap(heap.begin(), heap.end(), later);
        }
        if (current.kind == EventKind::note_on) {
            sink.note_on(current.track.note());
        } else {
            sink.expression(current.track.expression());
        }
        if (!advance(current)) {
            if (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), later);
                current = heap.back();
                heap.pop_back();
            } else if (joining < tracks_.size()) {
                started.emplace(data_, tracks_[joining++]);
                advance(current);
            } else {
                return;
            }
        } else if (!heap.empty() && later(current, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), later);
            std::swap(current, heap.back());
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
}

void for_each_event(const ParsedFile& file, EventSink& sink) {
    const auto before = [](const NoteOn& n, const Expression& e) {
        return n.tick != e.tick ? n.tick < e.tick : n.offset < e.offset;
    };
    auto n = file.note_ons.begin();
    for (const Expression& e : file.expression) {
        for (; n != file.note_ons.end() && before(*n, e); ++n) sink.note_on(*n);
        sink.expression(e);
    }
    for (; n != file.note_ons.end(); ++n) sink.note_on(*n);
}

ParsedFile ScannedFile::parsed() const {
    ParsedFile whole = file;
    whole.note_ons.reserve(note_on_count);
    whole.expression.reserve(expression_count);
    Gather gather(whole);
    for_each_event(gather);
    return whole;
}

ParsedFile read(const std::uint8_t* data, std::size_t size) { return scan(data, size).parsed(); }

}  // namespace midi
