#include "midi/import.h"

#include <algorithm>
#include <cstdio>

namespace midi {
namespace {

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Frames a second of an SMPTE division (top bit set): the negated high
// byte; 29 stands for 29.97.
int smpte_frames_per_second(std::uint16_t division) { return -static_cast<std::int8_t>(division >> 8); }

// Appends `more`, in order of tick, to `list`, in order of tick already;
// items of one tick keep `list`'s before those of `more`.
template <class Item>
void merge_by_tick(std::vector<Item>& list, const std::vector<Item>& more) {
    const auto middle = static_cast<std::ptrdiff_t>(list.size());
    list.insert(list.end(), more.begin(), more.end());
    std::inplace_merge(list.begin(), list.begin() + middle, list.end(),
                       [](const Item& a, const Item& b) { return a.tick < b.tick; });
}

// A bounded view of the file: every read checks its bounds first.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
    std::uint8_t byte(std::size_t at) const { return data_[at]; }
    std::uint32_t u16(std::size_t at) const { return (std::uint32_t{data_[at]} << 8) | data_[at + 1]; }
    std::uint32_t u32(std::size_t at) const { return (u16(at) << 16) | u16(at + 2); }
    bool tag(std::size_t at, const char* name) const {
        return std::equal(name, name + 4, data_ + at, [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// One track chunk, from `begin` up to `end`, both within the file.
class TrackReader {
public:
    TrackReader(const Reader& file, std::size_t begin, std::size_t end, File& out)
        : file_(file), at_(begin), end_(end), out_(out) {}

    void read() {
        std::uint64_t tick = 0;
        std::uint8_t running = 0;  // no running status yet
        while (at_ < end_) {
            tick += number();
            const std::size_t event = at_;
            if (at_ >= end_) {
                throw Error("truncated event: the track ends after a delta time", event);
            }
            std::uint8_t status = file_.byte(at_);
            if (status < 0x80) {
                if (running == 0) {
                    throw Error("running status with no status byte", event);
                }
                status = running;
            } else {
                ++at_;
            }
            if (status < 0xF0) {
                running = status;
                channel_message(status, tick, event);
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;  // system exclusive: skipped
                skip(number(), event);
            } else if (status == 0xFF) {
                running = 0;
                if (meta(tick, event)) {
                    return;  // end of track
                }
            } else {
                throw Error("unexpected status byte " + hex_byte(status), event);
            }
        }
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
        if (kind == 0xC || kind == 0xD) {
            return;  // program change, channel pressure: one data byte
        }
        const std::uint8_t second = data_byte(event);
        if (kind == 0x9 && second > 0) {
            out_.notes.push_back({tick, static_cast<std::uint8_t>(status & 0x0F), first, event});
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
    File& out_;
};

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
            } else {
                scale_ = SAMPLE_RATE;
                divisor_ = static_cast<std::uint64_t>(fps) * per_frame * TICKS_LIMIT;
            }
        } else {
            // Ticks a quarter note: a time is the sum of ticks times
            // microseconds a quarter, over divisor = ticks a quarter x the
            // microseconds of a song tick.
            divisor_ = std::uint64_t{file.division} * TICK_MICROSECONDS;
        }
        cap_ = divisor_ * (std::uint64_t{MAX_TICK} + 2);
        if (smpte_) {
            return;  // the tempo does not count
        }
        segments_.push_back({0, 0, 500000});  // 120 quarters a minute until told otherwise
        for (const Tempo& t : file.tempi) {
            const Segment next{t.tick, units_at(t.tick), t.microseconds_per_quarter};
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

    // Seconds at file tick `tick`, for messages.
    double seconds(std::uint64_t tick) const {
        return song_seconds(static_cast<double>(units_at(tick)) / static_cast<double>(divisor_));
    }

private:
    struct Segment {
        std::uint64_t tick;
        std::uint64_t units;  // time at `tick`
        std::uint32_t tempo;
    };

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
        auto s = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](std::uint64_t t, const Segment& seg) { return t < seg.tick; });
        --s;  // the first segment starts at tick 0
        return add(s->units, tick - s->tick, s->tempo);
    }

    bool smpte_ = false;
    std::uint64_t scale_ = 0;
    std::uint64_t divisor_ = 1;
    std::uint64_t cap_ = 0;
    std::vector<Segment> segments_;
};

}  // namespace

File read(const std::uint8_t* data, std::size_t size) {
    const Reader file(data, size);
    if (!file.has(0, 8) || !file.tag(0, "MThd")) {
        throw Error("not a Standard MIDI File: it does not start with an MThd header", 0);
    }
    const std::uint32_t header_length = file.u32(4);
    if (header_length < 6) {
        throw Error("header chunk of length " + std::to_string(header_length) + " (6 expected)", 4);
    }
    if (!file.has(8, header_length)) {
        throw Error("chunk length " + std::to_string(header_length) + " runs past the end of the file", 4);
    }
    File out;
    out.format = static_cast<int>(file.u16(8));
    const std::uint32_t tracks = file.u16(10);
    out.division = static_cast<std::uint16_t>(file.u16(12));
    if (out.format == 2) {
        throw Error("format 2 (independent sequences) is not supported: only formats 0 and 1", 8);
    }
    if (out.format > 2) {
        throw Error("unknown format " + std::to_string(out.format), 8);
    }
    if (out.division & 0x8000u) {
        const int fps = smpte_frames_per_second(out.division);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (out.division & 0xFFu) == 0) {
            throw Error("bad SMPTE division " + hex_byte(out.division >> 8) + hex_byte(out.division).substr(2), 12);
        }
    } else if (out.division == 0) {
        throw Error("division of 0 ticks a quarter note", 12);
    }

    // The chunks after the header: tracks are read, other kinds skipped.
    std::uint32_t found = 0;
    std::size_t at = 8 + header_length;
    while (at < size) {
        if (!file.has(at, 8)) {
            throw Error("truncated chunk: " + std::to_string(size - at) + " bytes where a chunk header needs 8",
                        at);
        }
        const std::uint32_t length = file.u32(at + 4);
        if (!file.has(at + 8, length)) {
            throw Error("chunk length " + std::to_string(length) + " runs past the end of the file", at + 4);
        }
        if (file.tag(at, "MTrk")) {
            // Each track's events are merged in after those of earlier tracks.
            File track;
            TrackReader(file, at + 8, at + 8 + length, track).read();
            merge_by_tick(out.notes, track.notes);
            merge_by_tick(out.tempi, track.tempi);
            ++found;
        }
        at += 8 + std::size_t{length};
    }
    if (found < tracks) {
        throw Error("the header announces " + std::to_string(tracks) + " tracks but the file holds " +
                        std::to_string(found),
                    size);
    }
    return out;
}

Song convert(const File& file, const Options& options) {
    if (options.tail < 1 || options.tail > static_cast<int>(MAX_TICK)) {
        // The end marker stands alone after the last notes.
        throw Error("a tail of " + std::to_string(options.tail) + " ticks: it must be 1 to " +
                    std::to_string(MAX_TICK));
    }
    const Clock clock(file);
    Song song;
    struct Placed {
        std::uint64_t tick;
        int pitch;
    };
    std::vector<Placed> placed;
    for (const NoteOn& n : file.notes) {
        if (n.channel == 9 && !options.keep_percussion) {
            ++song.percussion_dropped;
            continue;
        }
        int pitch = n.note + options.shift;
        if (pitch < 0 || pitch > MAX_PITCH) {
            if (!options.fold_octaves) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "note %d at %.3f s (byte %zu) is %d after the shift of %d, outside 0 to %d", n.note,
                              clock.seconds(n.tick), n.offset, pitch, options.shift, MAX_PITCH);
                throw Error(text);
            }
            while (pitch < 0) pitch += 12;
            while (pitch > MAX_PITCH) pitch -= 12;
            ++song.folded;
        }
        placed.push_back({clock.song_tick(n.tick), pitch});
    }
    if (placed.empty()) {
        throw Error(song.percussion_dropped > 0 ? "no notes but on the percussion channel, 10" : "no notes");
    }
    if (placed.size() > MAX_NOTES) {
        throw Error(std::to_string(placed.size()) + " notes: the song tables hold at most " +
                    std::to_string(MAX_NOTES));
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.pitch < b.pitch;
    });
    if (placed.back().tick > MAX_TICK) {
        throw Error("a note falls past tick " + std::to_string(MAX_TICK) +
                    " (about 172 s), the last the song clock reaches");
    }
    const std::uint64_t end = placed.back().tick + static_cast<std::uint64_t>(options.tail);
    if (end > MAX_TICK) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the end marker would fall at tick %llu (%.1f s), past tick %u (about 172 s), the last the "
                      "song clock reaches",
                      static_cast<unsigned long long>(end), song_seconds(static_cast<double>(end)), MAX_TICK);
        throw Error(text);
    }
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

}  // namespace midi
