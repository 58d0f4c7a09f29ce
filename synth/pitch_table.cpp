/*
 * Fills the note-frequency table by semitone steps outward from one anchor entry.
 */
#include "synth/pitch_table.h"

#include <cmath>

namespace synth {

void PitchTable::build() {
    facteur = std::pow(2.0, 1.0 / 12.0);
    scale_table[9] = 13.75;
    for (int i = 10; i < PITCH_TABLE_SIZE; ++i) {
        scale_table[i] = scale_table[i - 1] * facteur;
    }
    // Must descend: each entry divides the one above, so entry 8 is about 12.98 Hz.
    for (int i = 8; i >= 1; --i) {
        scale_table[i] = scale_table[i + 1] / facteur;
    }
}

}  // namespace synth
