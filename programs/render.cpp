// render: plays the built-in song on the oscillator bank and writes it to
// standard output as raw unsigned 8-bit mono samples, SAMPLE_RATE a second.
// Arguments are ignored. RENDER_MATH=scalar|sse4|avx2|avx512|poly forces the path
// of the sustain stage's exp and sin (synth/sustain_paths.h); unset, the
// widest the CPU offers is taken, and every path writes the same bytes. Exits 0 once the
// song's last event has been started and every byte has been written; exits
// 1 after the first failed write, or at once, writing nothing, when standard
// output is a terminal; exits 2, writing nothing, when RENDER_MATH names no
// path this machine offers.
#include <unistd.h>

#include <csignal>
#include <cstdint>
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

    // The bytes go straight to the descriptor, as render_midi writes them,
    // at gain 1 (which changes no byte); no signal is caught to stop it.
    const driver::Song song{tables::times, tables::pitches, tables::event_count};
    driver::Driver driver(song, bank);
    static const volatile std::sig_atomic_t no_stop = 0;
    const auto play = [&driver](auto&& sink) { return driver::play(driver, sink); };
    const driver::SongWrite result = driver::write_mixes_fd(STDOUT_FILENO, driver::OutputFormat::raw,
                                                            static_cast<std::uint32_t>(driver::song_samples(song)), 1.0,
                                                            play, &no_stop);
    if (!result.complete) {
        std::fprintf(stderr, "render: write error: %s\n", std::strerror(result.error));
        return 1;
    }
    return 0;
}
