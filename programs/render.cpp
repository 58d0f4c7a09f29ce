// render: plays the built-in song on the oscillator bank and writes it to
// standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a second.
// Arguments are ignored. RENDER_MATH=scalar|sse4|avx2|avx512|poly forces the path
// of the sustain stage's exp and sin (synth/sustain_paths.h); unset, the
// widest the CPU offers is taken, and every path writes the same bytes. Exits 0 once the
// song's last event has been started and every byte has been written; exits
// 1 after the first failed write, or at once, writing nothing, when standard
// output is a terminal; exits 2, writing nothing, when RENDER_MATH names no
// path this machine offers.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "programs/prepare_output.h"

int main(int /*argc*/, char** /*argv*/) {
    if (const int status = prepare_output("render"); status >= 0) {
        return status;
    }
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    std::fprintf(stderr, "%s\n", driver::envelope_line(bank).c_str());

    driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
    if (!driver::write_song(driver, stdout)) {
        std::fprintf(stderr, "render: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
