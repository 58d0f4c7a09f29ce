// Writing a song to a stream: raw bytes, or a RIFF/WAVE file of the same
// bytes; and the words of the refusal to pour either onto a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "driver/sample_format.h"

namespace driver {

// What write_song() writes around the song's bytes.
enum class OutputFormat {
    raw,  // the bytes alone, no header
    wav,  // a 44-byte RIFF/WAVE header (PCM, mono, 8 bits, SAMPLE_RATE), then the bytes
};

// Plays the song into `out`, one fputc a byte, after the WAV header if asked
// for, and flushes it at the end. Returns false at the first write or the
// final flush that fails, with errno telling why; the run stops there, with
// at most the rest of that block mixed and never written. `clipped`, if
// given, counts the samples where a clamp acted.
bool write_song(Driver& driver, std::FILE* out, OutputFormat format = OutputFormat::raw,
                std::uint64_t* clipped = nullptr);

// Writes the 44-byte header of a WAVE file of `samples` bytes; false if the
// write failed.
bool write_wav_header(std::FILE* out, std::uint32_t samples);

// What write_mixes() saw of the mix: its samples, those clipped, and its
// extremes before the gain, from which the gain that would not have
// clipped follows (clip_free_gain_db()).
struct MixReport {
    std::uint64_t samples = 0;
    std::uint64_t clipped = 0;
    double highest = 0.0;
    double lowest = 0.0;
};

// Writes, after the WAV header of `samples` bytes if asked for, the byte of
// every mix that `play` hands to the sink it is called with, each mix
// multiplied by `gain` first (a factor: 1.0 changes no byte), one fputc a
// byte, and flushes `out`. `play(sink)` returns false when the sink did;
// the sink returns false at a failed write. Returns false at the first
// write or the final flush that fails, with errno telling why.
template <class Play>
bool write_mixes(std::FILE* out, OutputFormat format, std::uint64_t samples, double gain, Play&& play,
                 MixReport& report) {
    if (format == OutputFormat::wav && !write_wav_header(out, static_cast<std::uint32_t>(samples))) {
        return false;
    }
    MixReport r;
    const bool played = play([out, gain, &r](double mix) {
        r.highest = mix > r.highest ? mix : r.highest;
        r.lowest = mix < r.lowest ? mix : r.lowest;
        const SampleByte b = sample_byte(mix * gain);
        r.clipped += b.clipped;
        ++r.samples;
        return std::fputc(b.byte, out) != EOF;
    });
    report = r;
    return played && std::fflush(out) == 0;
}

// Whether standard output is a terminal. The audio's binary bytes would
// drive it, so the programs write nothing there.
bool stdout_is_terminal();
// What `program` says when it refuses a terminal: why, and how to redirect
// its output. One line, without its newline.
std::string terminal_refusal(const char* program);

}  // namespace driver
