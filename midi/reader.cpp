#include "midi/reader.h"

#include <algorithm>
#include <cstdio>

namespace midi {
namespace {

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Puts `list`, the events of every track one track after another, in order
// of tick; events of one tick keep their order in it. One sort of them all,
// whatever the number of tracks and the order of their ticks.
template <class Item>
void sort_by_tick(std::vector<Item>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Item& a, const Item& b) { return a.tick < b.tick; });
}

// A view of the file. Offsets count from the start of the file, wrapper
// included. `has` tells whether a range lies within it; the reads of bytes,
// words and tags do not check, their callers ask `has` first.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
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
    // The first "MTrk" that starts in [from, to), or NOT_FOUND.
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);
    std::size_t find_track_tag(std::size_t from, std::size_t to) const {
        const char* tag = "MTrk";
        const std::uint8_t* last = data_ + std::min(size_, to + 3);
        const std::uint8_t* found = std::search(data_ + from, last, tag, tag + 4);
        return found == last ? NOT_FOUND : static_cast<std::size_t>(found - data_);
    }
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
struct Quirks {
    Quirk running_after_meta;  // data bytes continuing a status across a meta or sysex event
    Quirk trailing_bytes;      // tracks with bytes after their end-of-track event
    Quirk without_end;         // tracks with no end-of-track event
    Quirk unknown_chunks;      // chunks of a type other than MTrk, skipped
    std::string first_unknown_tag;
    Quirk misframed;                        // no chunk where a chunk's length ends, and an MTrk header further on
    std::size_t first_misframed_track = 0;  // the MTrk header read on from, first time
};

// The end of a track's end-of-track event, when it has none.
constexpr std::size_t NO_END = static_cast<std::size_t>(-1);

// One track chunk, from `begin` up to `end`, both within the file.
class TrackReader {
public:
    TrackReader(const Reader& file, std::size_t begin, std::size_t end, ParsedFile& out, Quirks& quirks)
        : file_(file), at_(begin), end_(end), out_(out), quirks_(quirks) {}

    // Reads the events up to the end-of-track event, and returns the offset
    // just past it, or NO_END when the chunk ends first.
    std::size_t read() {
        std::uint64_t tick = 0;
        std::uint8_t running = 0;  // no running status yet
        bool after_meta = false;   // a meta or sysex event came after the running status
        while (at_ < end_) {
            tick += number();
            out_.last_tick = std::max(out_.last_tick, tick);
            const std::size_t event = at_;
            if (at_ >= end_) {
                throw Error("truncated event: the track ends after a delta time", event);
            }
            std::uint8_t status = file_.byte(at_);
            if (status < 0x80) {
                if (running == 0) {
                    throw Error("running status with no status byte", event);
                }
                if (after_meta) {
                    quirks_.running_after_meta.seen(event);
                }
                status = running;
            } else {
                ++at_;
            }
            if (status < 0xF0) {
                running = status;
                after_meta = false;
                channel_message(status, tick, event);
            } else if (status == 0xF0 || status == 0xF7) {
                after_meta = true;  // system exclusive: skipped
                skip(number(), event);
            } else if (status == 0xFF) {
                after_meta = true;
                if (meta(tick, event)) {
                    return at_;
                }
            } else {
                throw Error("unexpected status byte " + hex_byte(status), event);
            }
        }
        return NO_END;
    }

private:
    // A variable-length number: at most four bytes, seven bits each, all but
    // the last with the top bit set.
    std::uint32_t number() {
        const std::size_t start = at_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= end_) {
                throw Error("bad variable-length number: it runs past the end of the track", start);
            }
            const std::uint8_t b = file_.byte(at_++);
            value = (value << 7) | (b & 0x7Fu);
            if (b < 0x80) {
                return value;
            }
        }
        throw Error("bad variable-length number: longer than four bytes", start);
    }

    void skip(std::uint32_t count, std::size_t event) {
        if (count > end_ - at_) {
            throw Error("truncated event: its length runs past the end of the track", event);
        }
        at_ += count;
    }

    // The next byte of the event that starts at `event`.
    std::uint8_t next_byte(std::size_t event) {
        if (at_ >= end_) {
            throw Error("truncated event: the track ends inside it", event);
        }
        return file_.byte(at_++);
    }

    std::uint8_t data_byte(std::size_t event) {
        const std::uint8_t b = next_byte(event);
        if (b >= 0x80) {
            throw Error("data byte " + hex_byte(b) + " has its top bit set", at_ - 1);
        }
        return b;
    }

    void channel_message(std::uint8_t status, std::uint64_t tick, std::size_t event) {
        const std::uint8_t kind = status >> 4;
        const std::uint8_t first = data_byte(event);
        if (kind == 0xC) {
            ++out_.ignored.program_changes;
            out_.expression.push_back(
                {tick, event, Expression::program, static_cast<std::uint8_t>(status & 0x0F), first, 0});
            return;  // one data byte
        }
        if (kind == 0xD) {
            ++out_.ignored.aftertouch;
            return;  // channel pressure: one data byte
        }
        const std::uint8_t second = data_byte(event);
        const auto channel = static_cast<std::uint8_t>(status & 0x0F);
        if (kind == 0x9 && second > 0) {
            out_.note_ons.push_back({tick, channel, first, event, second});
        } else if (kind == 0x8 || kind == 0x9) {
            out_.expression.push_back({tick, event, Expression::note_off, channel, first, 0});
        } else if (kind == 0xA) {
            ++out_.ignored.aftertouch;
        } else if (kind == 0xB) {
            ++out_.ignored.controllers;
            if (first == CHANNEL_VOLUME || first == CHANNEL_EXPRESSION || first == SUSTAIN_PEDAL ||
                first == DATA_ENTRY || first == DATA_ENTRY_FINE || (first >= NRPN_FINE && first <= RPN)) {
                out_.expression.push_back({tick, event, Expression::controller, channel, first, second});
            }
        } else if (kind == 0xE) {
            ++out_.ignored.pitch_bends;
            out_.expression.push_back({tick, event, Expression::pitch_bend, channel, first, second});
        }
    }

    // Returns true at the end of the track.
    bool meta(std::uint64_t tick, std::size_t event) {
        const std::uint8_t type = next_byte(event);
        const std::uint32_t length = number();
        const std::size_t body = at_;
        skip(length, event);
        if (type == 0x51) {
            if (length != 3) {
                throw Error("tempo event of length " + std::to_string(length) + " (3 expected)", event);
            }
            const std::uint32_t tempo = (std::uint32_t{file_.byte(body)} << 16) |
                                        (std::uint32_t{file_.byte(body + 1)} << 8) | file_.byte(body + 2);
            if (tempo == 0) {
                throw Error("tempo of 0 microseconds a quarter note", event);
            }
            out_.tempi.push_back({tick, tempo});
        }
        return type == 0x2F;
    }

    const Reader& file_;
    std::size_t at_;
    const std::size_t end_;
    ParsedFile& out_;
    Quirks& quirks_;
};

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

// Reads the chunks from `at` to the end of the file into `out`: tracks are
// read, chunks of other types skipped. Where a chunk's length does not end
// at another chunk, the reader goes on from the next MTrk header, if one
// stands in what is left; bytes holding none are padding. Returns the
// number of tracks read; `at` ends where reading stopped.
std::uint32_t read_chunks(const Reader& file, std::size_t& at, ParsedFile& out, Quirks& quirks) {
    std::uint32_t found = 0;
    const std::size_t end = file.size();
    while (at < end) {
        if (file.track_tag_starts(at)) {
            if (!file.has(at, 8)) {
                throw Error("track chunk cut short: " + plural(end - at, "byte", "bytes") + " of its 8-byte header",
                            at);
            }
            const std::uint32_t length = file.u32(at + 4);
            if (!file.has(at + 8, length)) {
                throw Error("chunk length " + std::to_string(length) + " runs past the end of the file", at + 4);
            }
            const std::size_t chunk_end = at + 8 + std::size_t{length};
            const std::size_t track_end = TrackReader(file, at + 8, chunk_end, out, quirks).read();
            ++found;
            if (track_end == NO_END) {
                // The chunk ran out first: the rest of the track may lie
                // after it, where no chunk then starts.
                if (chunk_end < end && !file.chunk_at(chunk_end) && !file.track_tag_starts(chunk_end)) {
                    throw Error("the track has no end-of-track event and no chunk follows it: its chunk length, " +
                                    std::to_string(length) + ", is too short",
                                at + 4);
                }
                quirks.without_end.seen(chunk_end);
            } else if (track_end < chunk_end) {
                // A length too long runs into the next track's header.
                const std::size_t next = file.find_track_tag(track_end, chunk_end);
                if (next != Reader::NOT_FOUND) {
                    if (quirks.misframed.seen(chunk_end)) quirks.first_misframed_track = next;
                    at = next;
                    continue;
                }
                quirks.trailing_bytes.seen(track_end);
            }
            at = chunk_end;
        } else if (file.chunk_at(at)) {
            if (quirks.unknown_chunks.seen(at)) quirks.first_unknown_tag = file.quoted_tag(at);
            at += 8 + std::size_t{file.u32(at + 4)};
        } else {
            const std::size_t next = file.find_track_tag(at, end);
            if (next == Reader::NOT_FOUND) {
                out.warnings.push_back(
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
}

// The Standard MIDI File held in [begin, file.size()) of `file`.
ParsedFile read_smf(const Reader& file, std::size_t begin) {
    ParsedFile out;
    std::uint32_t tracks = 0;
    std::size_t at = read_header(file, begin, out, tracks);
    Quirks quirks;
    const std::uint32_t found = read_chunks(file, at, out, quirks);
    if (found != tracks) {
        const std::string announced = "the header announces " + plural(tracks, "track", "tracks") +
                                      " but the file holds " + std::to_string(found);
        if (found == 0) {
            throw Error(announced, at);
        }
        out.warnings.push_back({announced + (found < tracks ? ": playing those" : ": playing them all"), at, true});
    }
    add_quirk_warnings(out, quirks);
    sort_by_tick(out.note_ons);
    sort_by_tick(out.expression);
    sort_by_tick(out.tempi);
    return out;
}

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

ParsedFile read(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && std::equal(data, data + 4, "RIFF")) {
        const auto [begin, end] = rmid_data(Reader(data, size));
        // Offsets stay those of the whole file: the reader ends where the
        // data chunk does.
        return read_smf(Reader(data, end), begin);
    }
    return read_smf(Reader(data, size), 0);
}

}  // namespace midi
