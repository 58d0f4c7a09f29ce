// Getting the bytes of a MIDI file: from a path or standard input, within a
// size limit, decompressed when gzip-compressed, with the refusals of those
// that cannot be had; and reading and converting them in a call, or loading,
// reading and converting a file in one. The web build, which gets and
// decompresses the bytes itself, has only what is inline here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "midi/convert.h"
#include "midi/reader.h"

namespace midi {

// The most bytes a MIDI file may hold here, after decompression.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{64} << 20;

// The argument naming standard input, and how messages name it.
inline constexpr const char* STANDARD_INPUT = "-";
std::string input_name(const std::string& path);

// The refusals of a file's bytes that load() and gunzip() throw, for anyone
// who gets the bytes, or decompresses them, another way: more than `limit`
// bytes, with `what` saying of which (one of the three below)...
inline Error too_large(std::size_t limit, const char* what) {
    constexpr std::size_t MIB = std::size_t{1} << 20;  // the limit is said in MiB when it is a whole number of them
    const std::string most = limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : plural(limit, "byte", "bytes");
    return Error("more than " + most + what + ", the most a MIDI file may hold here: not a song file");
}
inline constexpr const char* OF_THE_FILE = "";
inline constexpr const char* OF_GZIP_DATA = " of gzip data";
inline constexpr const char* ONCE_DECOMPRESSED = " once decompressed";
// ...and a gzip stream that cannot be decompressed, for `reason`.
inline Error broken_gzip(const std::string& reason) { return Error("broken gzip stream: " + reason); }
// The reason for bytes after a gzip member that start no other member.
inline constexpr const char* NO_MEMBER_AFTER_END = "bytes after its end that start no other";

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

// Reads and converts the `size` bytes of a MIDI file at `data`: the file's
// warnings, then the conversion's, are appended to `warnings`, the file's
// also when the conversion then throws. Throws Error when the file cannot
// be read or converted. The notes are converted as they are read, from a
// scan, and under Options::expression the expression is followed among
// them, so that no list of the file's events is held; the scan is kept in `scanned`, if given, valid while the bytes
// live.
inline Conversion read_song(const std::uint8_t* data, std::size_t size, const Options& options,
                            std::vector<Warning>& warnings, ScannedFile* scanned = nullptr) {
    ScannedFile file = scan(data, size);
    warnings.insert(warnings.end(), file.file.warnings.begin(), file.file.warnings.end());
    Conversion song = convert(file, options);
    warnings.insert(warnings.end(), song.warnings.begin(), song.warnings.end());
    if (scanned != nullptr) {
        *scanned = std::move(file);
    }
    return song;
}

// A file's bytes and their scan, kept for going through its events again
// (player::make_cues() does, under Options::expression).
struct HeldFile {
    std::vector<std::uint8_t> bytes;
    ScannedFile scanned;  // of `bytes`
};

// Loads the file `input` names, then reads and converts it as read_song()
// does, keeping its bytes and their scan in `held` if given. Throws Error
// also when the file cannot be had.
Conversion load_song(const std::string& input, const Options& options, std::vector<Warning>& warnings,
                     HeldFile* held = nullptr);

}  // namespace midi
