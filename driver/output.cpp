#include "driver/output.h"

#include <unistd.h>

#include <cerrno>

#include "driver/sample_format.h"

namespace driver {

namespace {

void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void put_tag(std::uint8_t* at, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(tag[i]);
    }
}

// The 44-byte header of a WAVE file holding `samples` bytes of audio.
void wav_header(std::uint32_t samples, std::uint8_t header[44]) {
    // A song's length is a whole number of ticks, and a tick an even number
    // of samples, so the data chunk never needs RIFF's pad byte.
    static_assert(TICKS_LIMIT % 2 == 0);
    put_tag(header, "RIFF");
    put_le(header + 4, 36 + samples, 4);
    put_tag(header + 8, "WAVE");
    put_tag(header + 12, "fmt ");
    put_le(header + 16, 16, 4);           // the format chunk's length
    put_le(header + 20, 1, 2);            // PCM
    put_le(header + 22, 1, 2);            // one channel
    put_le(header + 24, synth::SAMPLE_RATE, 4);  // samples a second
    put_le(header + 28, synth::SAMPLE_RATE, 4);  // bytes a second
    put_le(header + 32, 1, 2);            // bytes a frame
    put_le(header + 34, 8, 2);            // bits a sample
    put_tag(header + 36, "data");
    put_le(header + 40, samples, 4);
}

}  // namespace

bool write_song(Driver& driver, std::FILE* out, OutputFormat format, std::uint64_t* clipped) {
    if (format == OutputFormat::wav) {
        const std::uint32_t samples = song_samples(driver.song());
        std::uint8_t header[44];
        wav_header(samples, header);
        if (std::fwrite(header, 1, sizeof header, out) != sizeof header) {
            return false;
        }
    }
    std::uint64_t clamped = 0;
    const bool played = play(driver, [out, &clamped](double mix) {
        const SampleByte b = sample_byte(mix);
        clamped += b.clipped;
        return std::fputc(b.byte, out) != EOF;
    });
    if (clipped != nullptr) {
        *clipped = clamped;
    }
    return played && std::fflush(out) == 0;
}

bool stdout_is_terminal() { return isatty(fileno(stdout)) != 0; }

std::string terminal_refusal(const char* program) {
    return std::string(program) +
           ": standard output is a terminal, where the audio's binary bytes would be taken as control codes; "
           "redirect it to a file (> song.raw) or into a player (| aplay -q -t raw -f U8 -r " +
           std::to_string(synth::SAMPLE_RATE) + " -c 1)";
}

}  // namespace driver
