// Getting the bytes of a MIDI file: from a path or standard input, within a
// size limit, decompressed when gzip-compressed; and loading, reading and
// converting one in a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "midi/reader.h"

namespace midi {

// The most bytes a MIDI file may hold here, after decompression.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{64} << 20;

// The argument naming standard input, and how messages name it.
inline constexpr const char* STANDARD_INPUT = "-";
std::string input_name(const std::string& path);

// The two bytes a gzip stream starts with.
inline bool is_gzip(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// The bytes a gzip stream decompresses to (one member or several after one
// another). Throws Error, with no offset, for a broken stream, with zlib's
// reason, or for more than `limit` bytes decompressed.
std::vector<std::uint8_t> gunzip(const std::uint8_t* data, std::size_t size, std::size_t limit = MAX_FILE_BYTES);

// The whole file at `path`, or standard input for STANDARD_INPUT,
// decompressed if it is a gzip stream, whatever its name. Reads at most
// `limit` + 1 bytes, of the file and of what it decompresses to, and never
// holds more than that: a larger one is refused at the first byte past the
// limit. Throws Error, with no offset, when it cannot be had: the system's
// reason, a directory, a broken gzip stream, or more than `limit` bytes.
std::vector<std::uint8_t> load(const std::string& path, std::size_t limit = MAX_FILE_BYTES);

// Loads, reads and converts the file `input` names. The file's warnings are
// appended to `warnings`, also when the conversion then throws. Throws Error
// when the file cannot be had, read or converted. The file as read is kept
// in `parsed`, if given.
Conversion load_song(const std::string& input, const Options& options, std::vector<Warning>& warnings,
                     ParsedFile* parsed = nullptr);

}  // namespace midi
