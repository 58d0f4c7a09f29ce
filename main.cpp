// render: plays the built-in song on the oscillator bank and writes it to
// standard output as raw unsigned 8-bit mono samples at 31250 per second.
// Arguments are ignored. Exits 0 once the song's last event has been started
// and every byte has been written; exits 1 after the first failed write.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/tables.h"
#include "driver.h"

int main(int /*argc*/, char** /*argv*/) {
    static PitchTable pitch_table;
    static OscillatorBank bank;
    start_synth(pitch_table, wt_attack, bank);
    std::fprintf(stderr, "sizeof_envelope_table : %f\n", bank.sizeof_envelope_table);

    const Song song{times, pitches, event_count};
    Driver driver(song, bank);
    if (!write_song(driver, stdout)) {
        std::fprintf(stderr, "render: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
