// plot_song: writes docs/song.svg, a piano roll of the built-in song, to
// standard output. Time runs across (one sixteenth a few pixels), note
// numbers up; every onset is a mark one sixteenth long, drawn darker and
// outlined where two or three voices play it in unison. Bar lines are faint,
// every fourth bar is numbered, and the sections of the plan are named.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "data/song.h"
#include "tools/song_plan.h"
#include "tools/svg_figure.h"
#include "web/piano_roll.h"

namespace {

using namespace song_plan;
using namespace piano_roll;

// The page draws any piece with the marks of the built-in song's sixteenth.
static_assert(MARK_TICKS == kSixteenth, "piano_roll::MARK_TICKS is the plan's sixteenth: change both together");

constexpr int LOW_NOTE = 43;
constexpr int HIGH_NOTE = 95;
constexpr int TOP = 40;

double x_of(int tick) { return LEFT + tick * PIXELS_PER_TICK; }
double y_of(int note) { return TOP + (HIGH_NOTE - note) * ROW_HEIGHT; }

const char* note_name(int note) { return NOTE_NAMES[note % 12]; }

}  // namespace

int main() {
    const double width = x_of(kEndTick) + RIGHT;
    const double height = y_of(LOW_NOTE) + 30;
    svg_figure::generated_by("tools/plot_song");
    std::printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "font-family=\"sans-serif\" font-size=\"%d\">\n",
                width, height, FONT_SIZE);
    std::printf("<rect width=\"100%%\" height=\"100%%\" fill=\"%s\"/>\n", BACKGROUND);

    // Octave lines at every C and A, labelled at the left.
    for (int note = LOW_NOTE; note <= HIGH_NOTE; ++note) {
        if (note % 12 != 0 && note % 12 != 9) continue;
        std::printf("<line x1=\"%d\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", LEFT, x_of(kEndTick),
                    y_of(note) + ROW_HEIGHT / 2.0, y_of(note) + ROW_HEIGHT / 2.0, OCTAVE_LINE);
        std::printf("<text x=\"4\" y=\"%.1f\" fill=\"%s\">%s%d</text>\n", y_of(note) + ROW_HEIGHT, LABEL,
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
    const double length = MARK_TICKS * PIXELS_PER_TICK;
    for (const auto& [at, count] : voices) {
        const MarkStyle& mark = MARKS[std::min(count, 3) - 1];
        std::printf("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%d\" fill=\"%s\"", x_of(at.first),
                    y_of(at.second), length, ROW_HEIGHT - 1, mark.fill);
        if (mark.stroke != nullptr) {
            std::printf(" stroke=\"%s\" stroke-width=\"%g\"", mark.stroke, mark.stroke_width);
        }
        std::printf("/>\n");
    }

    std::printf("<text x=\"%d\" y=\"%.0f\" fill=\"#666\">%s</text>\n", LEFT, height - 4, LEGEND);
    std::printf("</svg>\n");
    return 0;
}
