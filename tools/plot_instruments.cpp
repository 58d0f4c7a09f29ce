// plot_instruments: draws the instruments of --instruments as an SVG image
// on standard output (docs/instruments.svg): for each General MIDI program
// family, its attack table (the highest and lowest sample of each few, all
// 2412 samples), the sustain cycle it hands over to, and that cycle's
// spectrum for the lowest band of notes, harmonic by harmonic, in decibels
// from the strongest; and for each voice of the drum kit, the level of a
// hit over its first second, in decibels, as the synth plays it.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "data/instruments.h"
#include "synth/instruments.h"
#include "synth/voice.h"
#include "tools/svg_figure.h"

namespace {

constexpr int COLUMNS = 4;
constexpr double PANEL_WIDTH = 290.0;
constexpr double PANEL_HEIGHT = 190.0;
constexpr double MARGIN = 20.0;
constexpr double TOP = 56.0;
constexpr double WAVE_HEIGHT = 70.0;  // the attack's strip
constexpr double BARS_HEIGHT = 60.0;  // the spectrum's
constexpr double DB_RANGE = 60.0;     // the spectrum spans 0 to -60 dB
constexpr int HARMONICS_SHOWN = 40;
constexpr int COLUMNS_OF_ATTACK = 200;  // the attack's strip, in columns of min and max
constexpr double CYCLE_SHARE = 0.22;    // of the strip's width, the cycle after the attack
constexpr int DRUM_COLUMNS = 3;
constexpr double DRUM_PANEL_HEIGHT = 120.0;
constexpr double DRUM_SECONDS = 1.0;
constexpr int DRUM_FRAMES = 100;  // 10 ms each

// Adding COLUMNS - 1 rounds the division up, so a partly filled last row still gets its height: 16
// families need 19 / 4 = 4 rows, 17 would need 20 / 4 = 5.
const int FAMILY_ROWS = (synth::FAMILIES + COLUMNS - 1) / COLUMNS;
const int DRUM_ROWS = (synth::DRUM_VOICES + DRUM_COLUMNS - 1) / DRUM_COLUMNS;
const double WIDTH = 2 * MARGIN + COLUMNS * PANEL_WIDTH;
const double DRUMS_TOP = TOP + FAMILY_ROWS * PANEL_HEIGHT + 40.0;
// The 30 pixels leave room for the drum heading; drum_panel adds the same 30 to DRUMS_TOP, so the
// two must change together.
const double HEIGHT = DRUMS_TOP + 30.0 + DRUM_ROWS * DRUM_PANEL_HEIGHT + MARGIN;

// The cycles are stored family by family and, within a family, band by band. The step from one to
// the next is cycle_entries, not cycle_length, which is the period alone.
const std::int8_t* cycle_of(int family, int band) {
    return tables::cycles + (static_cast<std::size_t>(family) * tables::cycle_bands + band) * tables::cycle_entries;
}

// Harmonic h's magnitude in a cycle of tables::cycle_length samples.
double harmonic(const std::int8_t* cycle, int h) {
    // This is one term of a discrete Fourier transform, summed directly. It is not divided by the
    // length, so it serves only for comparing harmonics of cycles of equal length.
    std::complex<double> sum = 0.0;
    for (std::uint32_t k = 0; k < tables::cycle_length; ++k) {
        sum += static_cast<double>(cycle[k]) * std::polar(1.0, -2.0 * synth::PI * h * k / tables::cycle_length);
    }
    return std::abs(sum);
}

// Panels fill the grid row by row: family 5 is in column 1 of row 1, at x0 = 20 + 290 = 310 and y0
// = 56 + 190 = 246.
void family_panel(int f) {
    const double x0 = MARGIN + (f % COLUMNS) * PANEL_WIDTH;
    const double y0 = TOP + (f / COLUMNS) * PANEL_HEIGHT;
    const double width = PANEL_WIDTH - 16.0;
    const double wave_mid = y0 + 22.0 + WAVE_HEIGHT / 2;
    const double scale = WAVE_HEIGHT / 2 / 128.0;
    const synth::FamilyModel& model = synth::FAMILY_MODELS[f];
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"name\">%d&#8211;%d %s</text>\n", x0, y0 + 12.0,
                f * synth::FAMILY_PROGRAMS, f * synth::FAMILY_PROGRAMS + synth::FAMILY_PROGRAMS - 1, model.name);
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n", x0 + width, y0 + 12.0,
                model.holds ? "holds" : "decays");
    // The attack, column by column, then the cycle it hands over to.
    const double attack_width = width * (1.0 - CYCLE_SHARE);
    const std::int8_t* attack = tables::family_attacks + static_cast<std::size_t>(f) * tables::family_attack_length;
    std::printf("<polygon class=\"attack\" points=\"");
    std::vector<std::pair<int, int>> extremes;
    for (int c = 0; c < COLUMNS_OF_ATTACK; ++c) {
        // Each column ends where the next begins, so every sample falls in exactly one: 2412
        // samples over 200 columns make 12 or 13 each. The table must have at least
        // COLUMNS_OF_ATTACK samples, because minmax_element has nothing to point at in an empty
        // column.
        const std::uint32_t from = c * tables::family_attack_length / COLUMNS_OF_ATTACK;
        const std::uint32_t to = (c + 1) * tables::family_attack_length / COLUMNS_OF_ATTACK;
        const auto [low, high] = std::minmax_element(attack + from, attack + to);
        extremes.emplace_back(*low, *high);
    }
    // The outline runs left to right along the highs and then back along the lows, so the polygon
    // closes into a band.
    for (int c = 0; c < COLUMNS_OF_ATTACK; ++c) {
        std::printf("%.1f,%.1f ", x0 + attack_width * c / COLUMNS_OF_ATTACK, wave_mid - extremes[c].second * scale);
    }
    for (int c = COLUMNS_OF_ATTACK - 1; c >= 0; --c) {
        std::printf("%.1f,%.1f ", x0 + attack_width * c / COLUMNS_OF_ATTACK, wave_mid - extremes[c].first * scale);
    }
    std::printf("\"/>\n");
    const std::int8_t* cycle = cycle_of(f, 0);
    std::printf("<polyline class=\"cycle\" points=\"");
    // The bound is inclusive so that the curve ends on a full period. For an even cycle_length
    // this reads the entry just after the period, which the table therefore has to hold.
    for (std::uint32_t k = 0; k <= tables::cycle_length; k += 2) {
        // The cycle has its own time scale: one period is stretched over the remaining 56 pixels
        // or so, after a gap of 4.
        std::printf("%.1f,%.1f ", x0 + attack_width + 4.0 + (width * CYCLE_SHARE - 4.0) * k / tables::cycle_length,
                    wave_mid - cycle[k] * scale);
    }
    std::printf("\"/>\n");
    svg_figure::line(x0, wave_mid, x0 + width, wave_mid, "axis");
    // The spectrum of the lowest band's cycle.
    const double bars_bottom = y0 + 34.0 + WAVE_HEIGHT + BARS_HEIGHT;
    // The extra element lets harmonics be indexed by number from 1; element 0 is unused, and a
    // constant offset in the cycle plays no part in `strongest`.
    std::vector<double> magnitude(HARMONICS_SHOWN + 1);
    double strongest = 0.0;
    for (int h = 1; h <= HARMONICS_SHOWN; ++h) {
        magnitude[h] = harmonic(cycle, h);
        strongest = std::max(strongest, magnitude[h]);
    }
    const double bar = width / HARMONICS_SHOWN;
    for (int h = 1; h <= HARMONICS_SHOWN; ++h) {
        // The test keeps zero out of the logarithm, and also avoids 0 / 0 when the whole cycle is
        // silent. A harmonic at half the strongest is at -6 dB, giving a bar of 60 * 0.9 = 54
        // pixels; at -60 dB or below no bar is drawn.
        const double db = magnitude[h] > 0.0 ? 20.0 * std::log10(magnitude[h] / strongest) : -DB_RANGE;
        const double height = BARS_HEIGHT * std::max(0.0, 1.0 + db / DB_RANGE);
        if (height > 0.0) {
            std::printf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" class=\"bar\"/>\n",
                        x0 + (h - 1) * bar + 0.5, bars_bottom - height, bar - 1.0, height);
        }
    }
    svg_figure::line(x0, bars_bottom, x0 + width, bars_bottom, "axis");
    for (const int h : {1, 10, 20, 30, 40}) {
        std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"middle\">%d</text>\n",
                    x0 + (h - 0.5) * bar, bars_bottom + 11.0, h);
    }
}

// The level of a hit of `key`, frame by frame, in dB from full scale.
std::vector<double> hit_levels(const synth::InstrumentSet& set, int key) {
    // `drum` carries the hit's progress from frame to frame, so the frames must be rendered in
    // order from this one state.
    synth::DrumState drum = synth::start_drum(set.hit(key));
    const int frame = static_cast<int>(DRUM_SECONDS * synth::SAMPLE_RATE / DRUM_FRAMES);
    std::vector<double> out(static_cast<std::size_t>(frame));
    std::vector<double> levels;
    for (int f = 0; f < DRUM_FRAMES; ++f) {
        // A run can be shorter than the frame, so whatever the last frame left in the buffer would
        // otherwise be counted in this level.
        std::fill(out.begin(), out.end(), 0.0);
        // The run stops at what is left of the hit. Once nothing is left, count is 0 and the frame
        // stays silent.
        const int count = static_cast<int>(std::min<std::uint32_t>(drum.left, static_cast<std::uint32_t>(frame)));
        synth::add_drum_run(out.data(), count, drum, 1.0);
        double sum = 0.0;
        for (const double x : out) sum += x * x;
        // Dividing by the whole frame, not by count, makes a frame in which the hit ends read as
        // quieter.
        const double rms = std::sqrt(sum / frame);
        // Silence has no logarithm and is put at the plot's floor. A steady signal at
        // PEAK_AMPLITUDE would read 0 dB, and a sine of that peak about -3 dB.
        levels.push_back(rms > 0.0 ? 20.0 * std::log10(rms / synth::PEAK_AMPLITUDE) : -DB_RANGE);
    }
    return levels;
}

void drum_panel(const synth::InstrumentSet& set, int voice) {
    const double panel_width = (WIDTH - 2 * MARGIN) / DRUM_COLUMNS;
    const double x0 = MARGIN + (voice % DRUM_COLUMNS) * panel_width;
    const double y0 = DRUMS_TOP + 30.0 + (voice / DRUM_COLUMNS) * DRUM_PANEL_HEIGHT;
    const double width = panel_width - 20.0;
    const double height = DRUM_PANEL_HEIGHT - 40.0;
    // The first key of General MIDI's own kit that plays the voice, or else
    // the first of the kit's.
    int key = synth::FIRST_GM_DRUM_KEY;
    while (key <= synth::LAST_GM_DRUM_KEY && static_cast<int>(synth::drum_key(key).voice) != voice) ++key;
    // No key in the General MIDI range plays this voice. The second search has no upper limit, so
    // every voice needs at least one key from FIRST_DRUM_KEY on.
    if (key > synth::LAST_GM_DRUM_KEY) {
        key = synth::FIRST_DRUM_KEY;
        while (static_cast<int>(synth::drum_key(key).voice) != voice) ++key;
    }
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"name\">%s (key %d)</text>\n", x0, y0 + 12.0,
                synth::DRUM_MODELS[voice].name, key);
    const double bottom = y0 + 20.0 + height;
    std::printf("<polyline class=\"level\" points=\"");
    const std::vector<double> levels = hit_levels(set, key);
    for (int f = 0; f < DRUM_FRAMES; ++f) {
        // Levels below -60 dB are held at the baseline; -30 dB lies halfway up, 40 of the 80
        // pixels.
        const double y = bottom - height * std::max(0.0, 1.0 + levels[f] / DB_RANGE);
        // Dividing by DRUM_FRAMES - 1 puts the first frame on the left edge and the last on the
        // right.
        std::printf("%.1f,%.1f ", x0 + width * f / (DRUM_FRAMES - 1), y);
    }
    std::printf("\"/>\n");
    svg_figure::line(x0, bottom, x0 + width, bottom, "axis");
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\">0</text>\n", x0, bottom + 11.0);
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%.0f s</text>\n", x0 + width,
                bottom + 11.0, DRUM_SECONDS);
}

}  // namespace

int main() {
    svg_figure::begin("tools/plot_instruments", WIDTH, HEIGHT,
                      "text { font-family: Helvetica, Arial, sans-serif; fill: #333; }\n"
                      ".title { font-size: 17px; font-weight: bold; }\n"
                      ".name { font-size: 12px; font-weight: bold; }\n"
                      ".tick { font-size: 10px; fill: #555; }\n"
                      ".axis { stroke: #bbb; stroke-width: 1; }\n"
                      ".attack { fill: #1f4e8c; fill-opacity: 0.75; stroke: #1f4e8c; stroke-width: 0.5; }\n"
                      ".cycle { fill: none; stroke: #e08a1e; stroke-width: 1.4; }\n"
                      ".bar { fill: #5a8f3c; }\n"
                      ".level { fill: none; stroke: #a33; stroke-width: 1.4; }\n");
    std::printf("<text x=\"%.1f\" y=\"26\" class=\"title\">The instruments: each family's attack (blue), the sustain "
                "cycle it hands over to (orange),</text>\n",
                MARGIN);
    std::printf("<text x=\"%.1f\" y=\"44\" class=\"title\">and that cycle's harmonics 1 to %d, 0 to &#8722;%.0f dB "
                "(green)</text>\n",
                MARGIN, HARMONICS_SHOWN, DB_RANGE);
    for (int f = 0; f < synth::FAMILIES; ++f) {
        family_panel(f);
    }
    std::printf("<text x=\"%.1f\" y=\"%.1f\" class=\"title\">The drum kit: the level of a hit over its first second, 0 "
                "to &#8722;%.0f dB from full scale</text>\n",
                MARGIN, DRUMS_TOP + 10.0, DB_RANGE);
    synth::PitchTable pitches;
    // The table has to be built before the set is constructed from it. Being declared first, it
    // also outlives the set.
    pitches.build();
    const synth::InstrumentSet set(pitches);
    for (int d = 0; d < synth::DRUM_VOICES; ++d) {
        drum_panel(set, d);
    }
    return svg_figure::end();
}
