// Writing a song to a stream: raw bytes, or a RIFF/WAVE file of the same
// bytes; and the words of the refusal to pour either onto a terminal.
#pragma once

#include <csignal>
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

// The length of the WAVE header, and the header of a file holding `samples`
// bytes of audio.
inline constexpr int WAV_HEADER_BYTES = 44;
void wav_header(std::uint32_t samples, std::uint8_t header[WAV_HEADER_BYTES]);

// Plays the song into `out`, one fputc a byte, after the WAV header if asked
// for, and flushes it at the end. Returns false at the first write or the
// final flush that fails, with errno telling why; the run stops there, with
// at most the rest of that block mixed and never written. `clipped`, if
// given, counts the samples where a clamp acted.
bool write_song(Driver& driver, std::FILE* out, OutputFormat format = OutputFormat::raw,
                std::uint64_t* clipped = nullptr);

// How a song's write into a file descriptor ended.
struct SongWrite {
    bool complete = false;           // every byte was written
    int error = 0;                   // errno of the write that failed, 0 if none did
    int signal = 0;                  // the signal that stopped it, 0 if none did
    std::uint32_t samples_total = 0;    // the song's samples
    std::uint32_t samples_written = 0;  // those that reached the output
    bool header_rewritten = false;   // WAV, stopped early, on a seekable file: its header says samples_written
    std::uint64_t clipped = 0;       // samples where a clamp acted
};

// Plays the song into the file descriptor `fd`, after the WAV header if
// asked for, in blocks of bytes, counting the samples that reach it. Stops
// at the first write that fails, or once `*stop` holds a signal number (a
// handler of that signal sets it; a write it interrupts is not retried).
// Stopped early on a regular file that it may seek in (not opened for
// appending), the WAV header is rewritten to the samples written, so that
// the file is whole but shorter; anywhere else the stream stays incomplete.
SongWrite write_song_fd(Driver& driver, int fd, OutputFormat format, const volatile std::sig_atomic_t* stop);

// Whether standard output is a terminal. The audio's binary bytes would
// drive it, so the programs write nothing there.
bool stdout_is_terminal();
// What `program` says when it refuses a terminal: why, and how to redirect
// its output. One line, without its newline.
std::string terminal_refusal(const char* program);

}  // namespace driver
