// listen_report: how a rendering of a MIDI file follows what the file
// writes, by numbers. Reads the file and the bytes some render_midi wrote
// for it (raw, on standard input) and prints one line:
//
//   frames  correlation  held_silent  end_dbfs  drum_notes  file
//
//   - frames: the 20 ms frames of the rendering;
//   - correlation: Pearson's, over the frames while the file still holds a
//     note, between each frame's loudness (the root mean square of its
//     samples around 128) and the number of notes the file holds in it:
//     from each note-on to its note-off, or, while the channel's sustain
//     pedal is down, to the pedal's lift; the notes of channel 10,
//     percussion, are not counted, since a drum is not held;
//   - held_silent: the share of the frames holding a note that are below
//     -40 dBFS (silent, to the ear, beside the rest);
//   - end_dbfs: the loudness of the last frame, in dB from full scale (a
//     rendering that stops while still sounding ends loud);
//   - drum_notes: the note-ons of channel 10.
//
//   render_midi [options] PIECE.mid | listen_report PIECE.mid
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/song_clock.h"
#include "midi/load.h"
#include "midi/reader.h"
#include "midi/tempo_map.h"

namespace {

constexpr double FRAME_SECONDS = 0.02;
constexpr double SILENT_DBFS = -40.0;
constexpr int PERCUSSION = 9;

struct Span {
    std::uint64_t from;  // samples
    std::uint64_t to;
};

// The spans the file holds its notes for, but channel 10's, pedal
// respected, in samples; and the count of channel 10's note-ons.
std::vector<Span> held_spans(const midi::ParsedFile& file, std::size_t& drum_notes) {
    const midi::TempoMap clock(file, driver::MAX_LONG_TICK);
    const auto sample = [&clock](std::uint64_t tick) { return clock.song_tick(tick) * driver::TICKS_LIMIT; };
    // Every note-on, note-off and pedal change in the order of time.
    struct Event {
        std::uint64_t tick;
        std::size_t offset;
        int kind;  // 0 note-on, 1 note-off, 2 pedal
        int channel;
        int value;  // the key, or the pedal's value
    };
    std::vector<Event> events;
    drum_notes = 0;
    for (const midi::NoteOn& n : file.note_ons) {
        drum_notes += n.channel == PERCUSSION;
        if (n.channel != PERCUSSION) events.push_back({n.tick, n.offset, 0, n.channel, n.note});
    }
    for (const midi::Expression& e : file.expression) {
        if (e.channel == PERCUSSION) continue;
        if (e.kind == midi::Expression::note_off) {
            events.push_back({e.tick, e.offset, 1, e.channel, e.first});
        } else if (e.kind == midi::Expression::controller && e.first == midi::SUSTAIN_PEDAL) {
            events.push_back({e.tick, e.offset, 2, e.channel, e.second});
        }
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.offset < b.offset; });
    std::map<std::pair<int, int>, std::deque<std::uint64_t>> sounding;  // of each channel and key, the starts
    std::vector<std::vector<std::uint64_t>> pedal_held(16);             // starts held by the pedal
    bool pedal_down[16] = {};
    std::vector<Span> spans;
    for (const Event& e : events) {
        const std::uint64_t at = sample(e.tick);
        if (e.kind == 0) {
            sounding[{e.channel, e.value}].push_back(at);
        } else if (e.kind == 1) {
            std::deque<std::uint64_t>& starts = sounding[{e.channel, e.value}];
            if (starts.empty()) continue;
            if (pedal_down[e.channel]) {
                pedal_held[e.channel].push_back(starts.front());
            } else {
                spans.push_back({starts.front(), at});
            }
            starts.pop_front();
        } else {
            pedal_down[e.channel] = e.value >= 64;
            if (!pedal_down[e.channel]) {
                for (const std::uint64_t from : pedal_held[e.channel]) spans.push_back({from, at});
                pedal_held[e.channel].clear();
            }
        }
    }
    // Notes never let go are held to the file's end.
    const std::uint64_t end = sample(file.last_tick);
    for (const auto& [key, starts] : sounding) {
        for (const std::uint64_t from : starts) spans.push_back({from, end});
    }
    for (const auto& held : pedal_held) {
        for (const std::uint64_t from : held) spans.push_back({from, end});
    }
    return spans;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_midi [options] PIECE.mid | listen_report PIECE.mid\n");
        return 2;
    }
    std::vector<midi::Warning> warnings;
    midi::ParsedFile file;
    midi::HeldFile loaded;
    try {
        midi::Options options;
        options.long_clock = true;
        options.silence_without_notes = true;
        options.keep_percussion = true;
        options.fold_octaves = true;
        midi::load_song(argv[1], options, warnings, &loaded);
        file = loaded.scanned.parsed();
    } catch (const midi::Error& e) {
        std::fprintf(stderr, "listen_report: %s: %s\n", argv[1], e.what());
        return 1;
    }
    std::vector<double> samples;
    for (int c; (c = std::getchar()) != EOF;) samples.push_back(c - 128.0);
    const auto frame = static_cast<std::size_t>(FRAME_SECONDS * synth::SAMPLE_RATE);
    const std::size_t frames = samples.size() / frame;
    std::size_t drum_notes = 0;
    const std::vector<Span> spans = held_spans(file, drum_notes);
    // Notes held in each frame: +1 where a span starts, -1 where it ends.
    std::vector<double> held(frames + 1, 0.0);
    std::size_t last_held = 0;
    for (const Span& s : spans) {
        const std::size_t from = std::min<std::size_t>(frames, s.from / frame);
        const std::size_t to = std::min<std::size_t>(frames, (s.to + frame - 1) / frame);
        if (to <= from) continue;
        held[from] += 1.0;
        held[to] -= 1.0;
        last_held = std::max(last_held, to);
    }
    for (std::size_t f = 1; f <= frames; ++f) held[f] += held[f - 1];
    std::vector<double> loudness(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (std::size_t i = f * frame; i < (f + 1) * frame; ++i) sum += samples[i] * samples[i];
        loudness[f] = std::sqrt(sum / frame);
    }
    const auto dbfs = [](double rms) { return rms > 0.0 ? 20.0 * std::log10(rms / 127.0) : -1000.0; };
    // Pearson's correlation over the frames up to the last held note.
    const std::size_t n = std::min(frames, last_held);
    double mean_x = 0.0;
    double mean_y = 0.0;
    for (std::size_t f = 0; f < n; ++f) {
        mean_x += loudness[f];
        mean_y += held[f];
    }
    mean_x /= static_cast<double>(n > 0 ? n : 1);
    mean_y /= static_cast<double>(n > 0 ? n : 1);
    double xy = 0.0;
    double xx = 0.0;
    double yy = 0.0;
    std::size_t holding = 0;
    std::size_t silent = 0;
    for (std::size_t f = 0; f < n; ++f) {
        xy += (loudness[f] - mean_x) * (held[f] - mean_y);
        xx += (loudness[f] - mean_x) * (loudness[f] - mean_x);
        yy += (held[f] - mean_y) * (held[f] - mean_y);
        if (held[f] > 0.0) {
            ++holding;
            silent += dbfs(loudness[f]) < SILENT_DBFS;
        }
    }
    const double correlation = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    std::printf("%zu %.4f %.4f %.1f %zu %s\n", frames, correlation,
                holding > 0 ? static_cast<double>(silent) / holding : 0.0,
                frames > 0 ? std::max(-120.0, dbfs(loudness[frames - 1])) : -120.0, drum_notes, argv[1]);
    return 0;
}
