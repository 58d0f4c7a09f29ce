// Compressing bytes into a gzip stream in memory, for test files and seeds.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

// A gzip stream of `bytes`, one member with no name and no time stamp, so
// that the same bytes always give the same stream. Level 0 stores the bytes
// in blocks uncompressed, whatever zlib's version.
inline std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& bytes, int level = 0) {
    z_stream stream{};
    std::vector<std::uint8_t> out;
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out;
    }
    out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(status == Z_STREAM_END ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}
