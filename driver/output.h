// Writing a song to a stream: raw bytes, or a RIFF/WAVE file of the same
// bytes; and the words of the refusal to pour either onto a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/driver.h"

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

// Whether standard output is a terminal. The audio's binary bytes would
// drive it, so the programs write nothing there.
bool stdout_is_terminal();
// What `program` says when it refuses a terminal: why, and how to redirect
// its output. One line, without its newline.
std::string terminal_refusal(const char* program);

}  // namespace driver
