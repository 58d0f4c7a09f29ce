// plot_song: writes docs/song.svg, a piano roll of the built-in song, to
// standard output. Time runs across (one sixteenth a few pixels), note
// numbers up; every onset is a mark one sixteenth long, drawn darker and
// outlined where two or three voices play it in unison. Bar lines are faint,
// every fourth bar is numbered, and the sections of the plan are named.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "data/song.h"
#include "tools/song_plan.h"

namespace {

using namespace song_plan;

constexpr double PIXELS_PER_TICK = 0.05;  // a sixteenth is 3 pixels
constexpr int ROW_HEIGHT = 6;            // a semitone
constexpr int LOW_NOTE = 43;
constexpr int HIGH_NOTE = 95;
constexpr int LEFT = 40;
constexpr int TOP = 40;

double x_of(int tick) { return LEFT + tick * PIXELS_PER_TICK; }
double y_of(int note) { return TOP + (HIGH_NOTE - note) * ROW_HEIGHT; }

const char* note_name(int note) {
    static const char* names[12] = {"C", "", "D", "", "E", "F", "", "G", "", "A", "", "B"};
    return names[note % 12];
}

}  // namespace

int main() {
    const double width = x_of(kEndTick) + 20;
    const double height = y_of(LOW_NOTE) + 30;
    std::printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "font-family=\"sans-serif\" font-size=\"10\">\n",
                width, height);
    std::printf("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");

    // Octave lines at every C and A, labelled at the left.
    for (int note = LOW_NOTE; note <= HIGH_NOTE; ++note) {
        if (note % 12 != 0 && note % 12 != 9) continue;
        std::printf("<line x1=\"%d\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#eee\"/>\n", LEFT,
                    x_of(kEndTick), y_of(note) + ROW_HEIGHT / 2.0, y_of(note) + ROW_HEIGHT / 2.0);
        std::printf("<text x=\"4\" y=\"%.1f\" fill=\"#999\">%s%d</text>\n", y_of(note) + ROW_HEIGHT,
                    note_name(note), note / 12 - 1);
    }

    // Bar lines, bar numbers, section names.
    const char* section = "";
    for (int bar = 1; bar <= kBarCount; ++bar) {
        const double x = x_of(bar_start(bar));
        std::printf("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%d\" y2=\"%.0f\" stroke=\"#ddd\"/>\n", x, x, TOP - 8,
                    y_of(LOW_NOTE) + ROW_HEIGHT);
        if (bar % 4 == 1) {
            std::printf("<text x=\"%.1f\" y=\"%.0f\" fill=\"#999\">%d</text>\n", x + 2,
                        y_of(LOW_NOTE) + ROW_HEIGHT + 14, bar);
        }
        for (const Phrase& phrase : kPhrases) {
            if (phrase.first_bar == bar && std::string(phrase.section) != section) {
                section = phrase.section;
                std::printf("<text x=\"%.1f\" y=\"%d\" fill=\"#666\">%s</text>\n", x + 2, TOP - 12, section);
            }
        }
    }

    // Every distinct (tick, note) once, shaded by how many voices play it.
    std::map<std::pair<int, int>, int> voices;
    for (int k = 0; k + 1 < tables::event_count; ++k) ++voices[{tables::times[k], tables::pitches[k]}];
    const double length = kSixteenth * PIXELS_PER_TICK;
    for (const auto& [at, count] : voices) {
        const char* style = count == 1   ? "fill=\"#7aa6d6\""
                            : count == 2 ? "fill=\"#1f4e8c\" stroke=\"#0b1f3a\" stroke-width=\"0.8\""
                                         : "fill=\"#b3261e\" stroke=\"#3a0b08\" stroke-width=\"1.2\"";
        std::printf("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%d\" %s/>\n", x_of(at.first),
                    y_of(at.second), length, ROW_HEIGHT - 1, style);
    }

    std::printf("<text x=\"%d\" y=\"%.0f\" fill=\"#666\">one voice: light; two in unison: dark, outlined; "
                "three: red</text>\n",
                LEFT, height - 4);
    std::printf("</svg>\n");
    return 0;
}
