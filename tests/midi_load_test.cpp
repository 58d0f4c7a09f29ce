// Getting a MIDI file's bytes: whole up to the size limit and refused at
// the first byte past it, gzip streams decompressed under the same limit,
// broken ones refused with zlib's reason, and files that cannot be had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "midi/load.h"
#include "midi/writer.h"
#include "tests/gzip.h"
#include "tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using midi::Bytes;

// The base class supplies `dir`, the folder in which these tests write and look for files.
class Load : public ScratchFolderTest {};

// Values wrap modulo 256 and, 7 being odd, repeat only after 256 bytes (byte 36 is 252, byte 37 is
// 3), so a lost or shifted byte shows in a comparison.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Load, ReadsUpToTheLimitAndDecompressesGzip) {
    constexpr std::size_t LIMIT = 1000;
    Bytes broken_check = gzip(counting(100));
    // A gzip stream ends with four bytes of CRC-32 and four of length. One flipped CRC bit leaves
    // the compressed data intact, so only the final check can fail.
    broken_check[broken_check.size() - 6] ^= 1;  // the CRC-32 before the length
    Bytes cut = gzip(counting(100));
    // This removes three of the four length bytes: all the data can still be decompressed, yet the
    // stream is unfinished.
    cut.resize(cut.size() - 3);
    struct Case {
        const char* name;
        Bytes file;
        Bytes bytes;        // what it loads as, when it does
        std::string error;  // otherwise
    };
    const std::string too_large = "more than 1000 bytes, the most a MIDI file may hold here: not a song file";
    // An empty `error` means the file must load, even as no bytes. The 1001 zeros compress to far
    // less than the limit, so that case is refused only if decompressed bytes are counted.
    const Case cases[] = {
        {"a file of the limit", counting(LIMIT), counting(LIMIT), ""},
        {"one byte more", counting(LIMIT + 1), {}, too_large},
        {"an empty file", {}, {}, ""},
        {"gzip of the limit", gzip(counting(LIMIT), 9), counting(LIMIT), ""},
        {"gzip of one byte more, compressed far smaller",
         gzip(Bytes(LIMIT + 1, 0), 9),
         {},
         "more than 1000 bytes once decompressed, the most a MIDI file may hold here: not a song file"},
        {"two gzip members", joined(gzip(counting(10)), gzip(counting(20))), joined(counting(10), counting(20)), ""},
        {"a gzip stream cut short", cut, {}, "broken gzip stream: it stops before its end"},
        {"a gzip stream with a wrong check", broken_check, {}, "broken gzip stream: incorrect data check"},
        {"bytes after a gzip stream",
         joined(gzip(counting(10)), {0, 0}),
         {},
         "broken gzip stream: bytes after its end that start no other"},
        {"a gzip header and nothing after", {0x1F, 0x8B}, {}, "broken gzip stream: it stops before its end"},
    };
    for (const Case& c : cases) {
        const std::string path = write_into(dir, "file", c.file).string();
        try {
            EXPECT_EQ(midi::load(path, LIMIT), c.bytes) << c.name;
            // Reached only when load returns, so a case that should have been refused fails here.
            EXPECT_EQ(c.error, "") << c.name << ": loaded";
        } catch (const midi::Error& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
            EXPECT_FALSE(e.has_offset) << c.name;
        }
    }
}

TEST_F(Load, InMemoryGzipIsTheSameDecompression) {
    // The pointer and the size come from two separate gzip calls, which agree because the same
    // input and level give the same stream.
    EXPECT_EQ(midi::gunzip(gzip(counting(5000), 9).data(), gzip(counting(5000), 9).size()), counting(5000));
    EXPECT_TRUE(midi::is_gzip(gzip({}).data(), 2));
    // These two bytes are 0 and 7, not the 0x1F 0x8B that opens a gzip stream.
    EXPECT_FALSE(midi::is_gzip(counting(2).data(), 2));
}

TEST_F(Load, SaysWhyAFileCannotBeHad) {
    // Gives an empty string when the load succeeds, which matches neither expected message.
    const auto error = [](const std::string& path) {
        try {
            midi::load(path);
        } catch (const midi::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error((dir / "missing.mid").string()), "No such file or directory");
    EXPECT_EQ(error(dir.string()), "is a directory, not a MIDI file");
}

}  // namespace
