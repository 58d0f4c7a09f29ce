#include "midi/tempo_map.h"

#include <algorithm>

#include "driver/song_clock.h"

namespace midi {

using driver::TICK_MICROSECONDS;
using driver::TICKS_LIMIT;
using synth::SAMPLE_RATE;

TempoMap::TempoMap(const ParsedFile& file, std::uint32_t last_tick) {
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
    cap_ = divisor_ * (std::uint64_t{last_tick} + 2);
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

std::uint64_t TempoMap::song_tick(std::uint64_t tick) const {
    const std::uint64_t units = units_at(tick);
    return (units / divisor_) + ((units % divisor_) * 2 >= divisor_ ? 1 : 0);
}

double TempoMap::seconds(std::uint64_t tick) const {
    if (smpte_) {
        return static_cast<double>(tick) / ticks_per_second_;
    }
    const Segment& s = segment(tick);
    return s.seconds + static_cast<double>(tick - s.tick) * s.tempo / microseconds_per_second_;
}

const TempoMap::Segment& TempoMap::segment(std::uint64_t tick) const {
    auto s = std::upper_bound(segments_.begin(), segments_.end(), tick,
                              [](std::uint64_t t, const Segment& seg) { return t < seg.tick; });
    return *(s - 1);  // the first segment starts at tick 0
}

std::uint64_t TempoMap::add(std::uint64_t base, std::uint64_t ticks, std::uint64_t rate) const {
    if (rate != 0 && ticks > (cap_ - std::min(base, cap_)) / rate) {
        return cap_;
    }
    return std::min(cap_, base + ticks * rate);
}

std::uint64_t TempoMap::units_at(std::uint64_t tick) const {
    if (smpte_) {
        return add(0, tick, scale_);
    }
    const Segment& s = segment(tick);
    return add(s.units, tick - s.tick, s.tempo);
}

}  // namespace midi
