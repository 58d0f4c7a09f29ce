#include "player/cues.h"

#include <algorithm>
#include <cstdint>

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

namespace {

// The cues of a converted file, made as its note-ons and expression events
// come, in the file's order (ParsedFile's lists merged by tick, then
// offset). That is the order of the cues: the song clock runs with the
// file's, so the song ticks of the notes kept and of the expression placed
// never go back along it.
class CueMaker final : public midi::EventSink {
public:
    CueMaker(const midi::ParsedFile& file, const Conversion& song)
        : song_(song), places_(file, song), kept_(song.note_count) {
        // The notes kept, in the order of their note-ons: each tick's are
        // in order of pitch in the song, and the ticks in the file's order.
        for (std::uint32_t k = 0; k < kept_.size(); ++k) kept_[k] = k;
        const auto earlier = [&song](std::uint32_t a, std::uint32_t b) { return song.sources[a] < song.sources[b]; };
        for (auto tick = kept_.begin(); tick != kept_.end();) {
            const std::uint32_t at = song.times[*tick];
            const auto next = std::find_if(tick, kept_.end(), [&](std::uint32_t k) { return song.times[k] != at; });
            std::sort(tick, next, earlier);
            tick = next;
        }
        cues_.reserve(song.note_count + song.placed_expression + 2);
    }

    void note_on(const NoteOn& n) override {
        if (next_kept_ < kept_.size() && song_.sources[kept_[next_kept_]] == note_on_) {
            const std::uint32_t k = kept_[next_kept_++];
            cues_.push_back({song_.times[k], Gesture::note_on, n.channel, n.note, n.velocity, song_.pitches[k], 0.0f});
        }
        ++note_on_;
    }

    void expression(const Expression& e) override {
        std::uint32_t tick = 0;
        Cue cue{};
        if (places_.place(e, tick) && cues_maker_.cue(e, tick, cue)) {
            cues_.push_back(cue);
        }
    }

    // The cues, with the file's end and the end marker, each after the
    // cues of its tick.
    std::vector<Cue> finish() {
        const auto place = [this](const Cue& cue) {
            cues_.insert(std::upper_bound(cues_.begin(), cues_.end(), cue.tick,
                                          [](std::uint32_t tick, const Cue& c) { return tick < c.tick; }),
                         cue);
        };
        place({song_.file_end, Gesture::file_end, 0, 0, 0, 0, 0.0f});
        place({song_.times.back(), Gesture::end, 0, 0, 0, 0, 0.0f});
        return std::move(cues_);
    }

private:
    const Conversion& song_;
    const midi::ExpressionPlaces places_;
    std::vector<std::uint32_t> kept_;  // the places of the notes kept in the song, in the order of their note-ons
    std::size_t next_kept_ = 0;
    std::uint32_t note_on_ = 0;  // the place of the next note-on in the file
    ExpressionCues cues_maker_;
    std::vector<Cue> cues_;
};

}  // namespace

std::vector<Cue> make_cues(const ParsedFile& file, const Conversion& song) {
    CueMaker maker(file, song);
    midi::for_each_event(file, maker);
    return maker.finish();
}

std::vector<Cue> make_cues(const midi::ScannedFile& file, const Conversion& song) {
    CueMaker maker(file.file, song);
    file.for_each_event(maker);
    return maker.finish();
}

void end_cues_at(std::vector<Cue>& cues, std::uint32_t tick) {
    cues.erase(std::remove_if(cues.begin(), cues.end(),
                              [tick](const Cue& c) { return c.gesture == Gesture::end || c.tick > tick; }),
               cues.end());
    cues.push_back({tick, Gesture::end, 0, 0, 0, 0, 0.0f});
}

}  // namespace player
