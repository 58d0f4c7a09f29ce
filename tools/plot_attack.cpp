// plot_attack: draws the attack wavetable as an SVG image on standard
// output (docs/attack.svg): all 5898 samples, the sustain sine it hands off
// to (faintly under the whole table, and running on past its end), the
// 804-sample stretches and the indices where the magnitude first reaches 20,
// 50 and 100.
#include <cstdio>
#include <initializer_list>

#include "data/wavetables.h"
#include "tools/attack_targets.h"
#include "tools/svg_figure.h"

namespace {

using attack_targets::LENGTH;
using attack_targets::STRETCH;
using attack_targets::sustain_sine;

constexpr int RUN_ON = 400;  // samples of the sine drawn past the table's end

// Image layout in pixels.
constexpr double WIDTH = 1200.0;
constexpr double HEIGHT = 460.0;
constexpr double LEFT = 70.0;
constexpr double RIGHT = 20.0;
constexpr double TOP = 50.0;
constexpr double BOTTOM = 60.0;
constexpr double VALUE_RANGE = 128.0;  // the plot spans -128 to 128

// Index 0 lands at x = 70 and LENGTH (5898) at 70 + 1110 * 5898 / 6298 = 1109.5; the double
// parameter keeps the division from truncating.
double x_of(double index) { return LEFT + (WIDTH - LEFT - RIGHT) * index / (LENGTH + RUN_ON); }
// SVG's y grows downwards, so the value is subtracted from VALUE_RANGE: 128 lands at y = 50, 0 at
// 225 and -128 at 400.
double y_of(double value) { return TOP + (HEIGHT - TOP - BOTTOM) * (VALUE_RANGE - value) / (2.0 * VALUE_RANGE); }

// `style` is pasted into the tag as it stands, so it must be a whole attribute, not just a class
// name. A sample is about 0.18 pixels wide, so every second one gives a smooth curve. The point at
// `to` is drawn only when to - from is even, as it is in both calls (5898 and 400).
void polyline_of_sine(int from, int to, const char* style) {
    std::printf("<polyline %s points=\"", style);
    for (int k = from; k <= to; k += 2) {
        std::printf("%.1f,%.1f ", x_of(k), y_of(sustain_sine(k)));
    }
    std::printf("\"/>\n");
}

void grid_and_axes() {
    const double plot_bottom = HEIGHT - BOTTOM;
    for (int value : {-127, -64, 64, 127}) {
        svg_figure::line(LEFT, y_of(value), WIDTH - RIGHT, y_of(value), "grid");
    }
    for (int value : {-127, -64, 0, 64, 127}) {
        std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%d</text>\n", LEFT - 8.0,
                    y_of(value) + 4.0, value);
    }
    // The lines fall on multiples of STRETCH, 0 to 5628 for stretches of 804. The table's end is
    // not among them and gets its own line in main.
    for (int k = 0; k <= LENGTH; k += STRETCH) {
        svg_figure::line(x_of(k), TOP, x_of(k), plot_bottom, "grid");
        std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">%d</text>\n", x_of(k),
                    plot_bottom + 16.0, k);
    }
    svg_figure::line(LEFT, y_of(0), WIDTH - RIGHT, y_of(0), "axis");
    svg_figure::line(LEFT, TOP, LEFT, plot_bottom, "axis");
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"label\" text-anchor=\"middle\">table index (the samples of "
                "one note at phase increment 1; stretches of %d)</text>\n",
                0.5 * (LEFT + WIDTH - RIGHT), HEIGHT - 18.0, STRETCH);
    std::printf("<text transform=\"translate(18 %.1f) rotate(-90)\" class=\"label\" text-anchor=\"middle\">"
                "sample value</text>\n",
                0.5 * (TOP + plot_bottom));
}

void first_reach_marks() {
    for (const attack_targets::FirstReach& reach : attack_targets::FIRST_REACHES) {
        const int magnitude = reach.magnitude;
        const int k = attack_targets::first_reach(tables::wt_attack, magnitude);
        // An index of LENGTH is taken to mean that the table does not reach this magnitude, so
        // there is no sample to mark.
        if (k == LENGTH) {
            continue;
        }
        const double x = x_of(k);
        const double y = y_of(tables::wt_attack[k]);
        std::printf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" class=\"mark\"/>\n", x, y);
        // The label goes on the side away from the zero line: 14 pixels below the dot for a
        // negative sample, 6 above it otherwise.
        std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"note\">|%d| at %d</text>\n", x + 6.0,
                    y + (tables::wt_attack[k] < 0 ? 14.0 : -6.0), magnitude, k);
    }
}

void legend() {
    const double x = WIDTH - RIGHT - 330.0;
    const double y = TOP - 26.0;
    svg_figure::line(x, y, x + 24.0, y, "table");
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\">wt_attack</text>\n", x + 30.0, y + 4.0);
    svg_figure::line(x + 110.0, y, x + 134.0, y, "sine");
    // Only LENGTH and STRETCH are filled in; the rest of the formula is fixed text, so a change to
    // sustain_sine has to be repeated here.
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\">127 sin(2&#960;(k &#8722; %d)/%d)</text>\n", x + 140.0,
                y + 4.0, LENGTH, STRETCH);
}

}  // namespace

int main() {
    // The drawing functions name these classes in plain strings, so a class renamed here must be
    // renamed there too.
    svg_figure::begin("tools/plot_attack", WIDTH, HEIGHT,
                      "text { font-family: Helvetica, Arial, sans-serif; fill: #333; }\n"
                      ".title { font-size: 17px; font-weight: bold; }\n"
                      ".label { font-size: 13px; }\n"
                      ".tick { font-size: 11px; fill: #555; }\n"
                      ".note { font-size: 11px; fill: #a33; }\n"
                      ".grid { stroke: #e4e4e4; stroke-width: 1; }\n"
                      ".axis { stroke: #999; stroke-width: 1; }\n"
                      ".table { fill: none; stroke: #1f4e8c; stroke-width: 1.2; stroke-linejoin: round; }\n"
                      ".sine { fill: none; stroke: #e08a1e; stroke-width: 1.6; }\n"
                      ".sine-faint { fill: none; stroke: #e08a1e; stroke-width: 1.2; stroke-opacity: 0.28; }\n"
                      ".handoff { stroke: #e08a1e; stroke-width: 1; stroke-dasharray: 4 3; }\n"
                      ".mark { fill: #a33; }\n");
    std::printf("<text x=\"%.1f\" y=\"26\" class=\"title\">The attack table: a plucked string handing off to the "
                "sustain sine</text>\n",
                LEFT);
    grid_and_axes();

    // SVG paints in document order, so the sines go under the table's curve and the marks over it.
    // Both sines include the point at LENGTH, which joins the faint one to the strong one without
    // a gap.
    polyline_of_sine(0, LENGTH, "class=\"sine-faint\"");
    polyline_of_sine(LENGTH, LENGTH + RUN_ON, "class=\"sine\"");
    svg_figure::line(x_of(LENGTH), TOP, x_of(LENGTH), HEIGHT - BOTTOM, "handoff");
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"note\" text-anchor=\"middle\">hand-off</text>\n", x_of(LENGTH),
                TOP - 6.0);

    std::printf("<polyline class=\"table\" points=\"");
    // Unlike the sine, the table is plotted sample by sample, so that no narrow peak is skipped.
    for (int k = 0; k < LENGTH; ++k) {
        std::printf("%.1f,%.1f ", x_of(k), y_of(tables::wt_attack[k]));
    }
    std::printf("\"/>\n");

    first_reach_marks();
    legend();
    return svg_figure::end();
}
