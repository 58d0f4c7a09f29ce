#include "player/cues.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace player {

using midi::CHANNEL_EXPRESSION;
using midi::CHANNEL_VOLUME;
using midi::Conversion;
using midi::DATA_ENTRY;
using midi::Expression;
using midi::NoteOn;
using midi::NRPN;
using midi::NRPN_FINE;
using midi::ParsedFile;
using midi::Placement;
using midi::RPN;
using midi::RPN_FINE;
using midi::SUSTAIN_PEDAL;

double ExpressionCues::ChannelState::semitones() const {
    return (range_semitones + range_cents / 100.0) * (bend - 8192.0) / 8192.0;
}

bool ExpressionCues::cue(const Expression& e, std::uint32_t tick, Cue& cue) {
    ChannelState& c = channels_[e.channel];
    const auto bend_cue = [&] {
        cue = {tick, Gesture::bend, e.channel, 0, 0, 0, static_cast<float>(c.semitones())};
        return true;
    };
    switch (e.kind) {
        case Expression::note_off: cue = {tick, Gesture::note_off, e.channel, e.first, 0, 0, 0.0f}; return true;
        case Expression::pitch_bend: c.bend = e.value(); return bend_cue();
        case Expression::program: cue = {tick, Gesture::program, e.channel, 0, e.first, 0, 0.0f}; return true;
        case Expression::controller:
            if (e.first == SUSTAIN_PEDAL) {
                cue = {tick, Gesture::pedal, e.channel, 0, e.second, 0, 0.0f};
                return true;
            }
            if (e.first == CHANNEL_VOLUME || e.first == CHANNEL_EXPRESSION) {
                const Gesture g = e.first == CHANNEL_VOLUME ? Gesture::volume : Gesture::expression;
                cue = {tick, g, e.channel, 0, e.second, 0, 0.0f};
                return true;
            }
            if (e.first == RPN) {
                c.rpn = e.second;
            } else if (e.first == RPN_FINE) {
                c.rpn_fine = e.second;
            } else if (e.first == NRPN || e.first == NRPN_FINE) {
                c.rpn = c.rpn_fine = 127;  // data entry now goes to a non-registered parameter
            } else if (c.rpn == 0 && c.rpn_fine == 0) {
                (e.first == DATA_ENTRY ? c.range_semitones : c.range_cents) = e.second;
                if (c.bend != 8192) {
                    return bend_cue();
                }
            }
            return false;
    }
    return false;
}

std::vector<Cue> make_cues(const ParsedFile& file, const Conversion& song) {
    // Notes and expression in one order: song tick, file tick, offset.
    struct Item {
        std::uint32_t tick;
        std::uint64_t file_tick;
        std::size_t offset;
        bool note;
        std::uint32_t index;  // the note's place in the song, or the expression's in the file
    };
    std::vector<Item> items;
    items.reserve(song.note_count + song.expression.size());
    for (std::uint32_t k = 0; k < song.note_count; ++k) {
        const NoteOn& n = file.note_ons[song.sources[k]];
        items.push_back({song.times[k], n.tick, n.offset, true, k});
    }
    for (const Placement& p : song.expression) {
        const Expression& e = file.expression[p.index];
        items.push_back({p.tick, e.tick, e.offset, false, p.index});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.tick, a.file_tick, a.offset) < std::tie(b.tick, b.file_tick, b.offset);
    });

    ExpressionCues expression;
    std::vector<Cue> cues;
    cues.reserve(items.size() + 2);
    for (const Item& item : items) {
        if (item.note) {
            const NoteOn& n = file.note_ons[song.sources[item.index]];
            cues.push_back(
                {item.tick, Gesture::note_on, n.channel, n.note, n.velocity, song.pitches[item.index], 0.0f});
            continue;
        }
        Cue cue{};
        if (expression.cue(file.expression[item.index], item.tick, cue)) {
            cues.push_back(cue);
        }
    }
    // The file's end and the end marker, each after the cues of its tick.
    const auto place = [&cues](const Cue& cue) {
        cues.insert(std::upper_bound(cues.begin(), cues.end(), cue.tick,
                                     [](std::uint32_t tick, const Cue& c) { return tick < c.tick; }),
                    cue);
    };
    place({song.file_end, Gesture::file_end, 0, 0, 0, 0, 0.0f});
    place({song.times.back(), Gesture::end, 0, 0, 0, 0, 0.0f});
    return cues;
}

void end_cues_at(std::vector<Cue>& cues, std::uint32_t tick) {
    cues.erase(std::remove_if(cues.begin(), cues.end(),
                              [tick](const Cue& c) { return c.gesture == Gesture::end || c.tick > tick; }),
               cues.end());
    cues.push_back({tick, Gesture::end, 0, 0, 0, 0, 0.0f});
}

}  // namespace player
