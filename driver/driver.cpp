/*
 * Advances the song clock and event cursor for both song widths, leaving the mix unscaled for the
 * sink. Each block is cut at the next event, so notes start on their exact sample.
 */
#include "driver/driver.h"

#include <algorithm>

namespace driver {

template <class SongType>
bool BasicDriver<SongType>::start_event() {
    // The end marker, the last event, is never heard and cuts nothing off.
    stolen += bank_.playing[next_osc] && event_index + 1u < song_.event_count;
    // Comes after the tally, which needs the playing flag as the previous note left it.
    bank_.note_on(next_osc, song_.pitches[event_index]);
    next_osc += 1;
    if (next_osc > synth::OSC_COUNT - 1) {
        next_osc = 0;
    }
    event_index += 1;
    return event_index < song_.event_count;
}

template <class SongType>
double BasicDriver<SongType>::next_sample() {
    ticks += 1;
    if (ticks >= TICKS_LIMIT) {
        ticks = 0;
        time += 1;
    }
    return bank_.mix();
}

template <class SongType>
int BasicDriver<SongType>::next_block_length() const {
    // For an event at tick 3, with time 2 and ticks 80, 2 samples remain when TICKS_LIMIT is 82.
    const std::uint32_t until_event = song_.times[event_index] * TICKS_LIMIT - (time * TICKS_LIMIT + ticks);
    return static_cast<int>(std::min<std::uint32_t>(until_event, BLOCK_SAMPLES));
}

template <class SongType>
void BasicDriver<SongType>::next_samples(double* out, int count) {
    const std::uint32_t total = ticks + static_cast<std::uint32_t>(count);
    time += total / TICKS_LIMIT;
    ticks = total % TICKS_LIMIT;
    bank_.mix_block(out, count);
}

// The templates are defined here, so other sources link against these two instantiations.
template class BasicDriver<Song>;
template class BasicDriver<LongSong>;

}  // namespace driver
