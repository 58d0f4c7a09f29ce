// render: plays the built-in song on the oscillator bank and writes it to
// standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a second.
// Arguments are ignored. Exits 0 once the song's last event has been started
// and every byte has been written; exits 1 after the first failed write, or
// at once, writing nothing, when standard output is a terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"

int main(int /*argc*/, char** /*argv*/) {
    if (driver::stdout_is_terminal()) {
        std::fprintf(stderr, "%s\n", driver::terminal_refusal("render").c_str());
        return 1;
    }
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    std::fprintf(stderr, "sizeof_envelope_table : %f\n", bank.sizeof_envelope_table);

    driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
    if (!driver::write_song(driver, stdout)) {
        std::fprintf(stderr, "render: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
