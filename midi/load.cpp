/*
 * Gets a file's bytes into memory under a size limit, from a path or standard input, and unpacks
 * them when they start as gzip data. The load loop reads into a Bounded buffer and tests what it
 * holds after every read; once the gzip bytes show, those already read and the rest of the
 * descriptor go through an Inflater, which writes to a Bounded of its own. The limit is thus
 * applied to the compressed and the decompressed bytes separately. Refusals leave as Error, and
 * destructors release the descriptor and zlib's state on the way out.
 */
#include "midi/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace midi {
namespace {

// Bytes gathered up to a limit: room is made by doubling, and the doubling
// that would reach the limit makes room for limit + 1 bytes at once, the
// first byte too many, so that the old and the new room together never
// pass one and a half times the limit.
class Bounded {
public:
    explicit Bounded(std::size_t limit, std::size_t expected = 0) : limit_(limit) {
        // One byte above the expected size leaves room for the read that returns 0, so a file of
        // 100,000 bytes gets 100,001 and never has to grow. Small or unknown sizes start at 64
        // KiB, and no start passes limit + 1.
        bytes_.resize(std::min(std::max(expected + 1, std::size_t{1} << 16), limit + 1));
    }

    // Free room at the end, at least one byte unless limit + 1 are held.
    std::uint8_t* room(std::size_t& count) {
        if (used_ == bytes_.size() && used_ <= limit_) {
            // With a limit of 64 MiB and a start of 64 KiB, the sizes double up to 32 MiB; the
            // next doubling would reach the limit, so it goes to 64 MiB + 1 byte instead.
            const std::size_t doubled = 2 * bytes_.size();
            bytes_.resize(doubled >= limit_ ? limit_ + 1 : doubled);
        }
        count = bytes_.size() - used_;
        return bytes_.data() + used_;
    }
    // Counts bytes the caller has already written at the pointer from room(); `count` must not
    // pass the room given there.
    void add(std::size_t count) { used_ += count; }
    bool over() const { return used_ > limit_; }
    std::size_t size() const { return used_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    // Trims the spare room and moves the bytes out, so this has to be the last use of the object.
    std::vector<std::uint8_t> take() {
        bytes_.resize(used_);
        return std::move(bytes_);
    }

private:
    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Decompresses a gzip stream handed over in pieces.
class Inflater {
public:
    explicit Inflater(std::size_t limit) : limit_(limit), out_(limit) {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and check the
        // trailer's checksum, rather than take a zlib stream.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
            throw Error("cannot start decompressing: " + std::string(stream_.msg ? stream_.msg : "no memory"));
        }
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void take(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // zlib counts its input in a uInt, which can be narrower than size_t, so a larger
            // block goes in as several pieces.
            const auto piece = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
            take_piece(data, piece);
            data += piece;
            size -= piece;
        }
    }

    std::vector<std::uint8_t> finish() {
        // `ended_` starts false, so empty input is refused here as well as a stream cut short.
        if (!ended_) {
            throw broken_gzip("it stops before its end");
        }
        return out_.take();
    }

private:
    void take_piece(const std::uint8_t* data, uInt size) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = size;
        while (stream_.avail_in > 0) {
            // Tested only while input remains, so a stream may stop right after a member. One byte
            // is enough to look at, since the next may come in a later piece; a wrong second byte
            // then fails in inflate().
            if (ended_) {
                // Only another member may follow one.
                if (*stream_.next_in != 0x1F) {
                    throw broken_gzip(NO_MEMBER_AFTER_END);
                }
                // Readies zlib for the next member but leaves `out_` as it is, so the limit holds
                // for all members together.
                inflateReset(&stream_);
                ended_ = false;
            }
            std::size_t room = 0;
            stream_.next_out = out_.room(room);
            stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
            const uInt before = stream_.avail_out;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            out_.add(before - stream_.avail_out);
            // Comes before the status is looked at: output past the limit is refused even when the
            // member ends in this same call.
            if (out_.over()) {
                throw too_large(limit_, ONCE_DECOMPRESSED);
            }
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK) {
                throw broken_gzip(stream_.msg ? stream_.msg : zError(status));
            }
        }
    }

    std::size_t limit_;
    Bounded out_;
    z_stream stream_{};
    bool ended_ = false;  // at the end of a member
};

// Reads up to `count` bytes from `fd`; 0 at its end.
std::size_t read_some(int fd, std::uint8_t* into, std::size_t count) {
    // A signal can interrupt a read before any byte arrives; that read is tried again, and other
    // failures are thrown.
    for (;;) {
        const ssize_t got = ::read(fd, into, count);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw Error(std::string("read error: ") + std::strerror(errno));
        }
    }
}

// Closes a file it opened.
struct Descriptor {
    int fd;
    // False for standard input, which stays open after loading.
    bool owned;
    ~Descriptor() {
        if (owned) ::close(fd);
    }
};

// Everything left to read from `fd` after the `start` bytes already held,
// decompressed, at most `limit` + 1 bytes of each.
std::vector<std::uint8_t> gunzip_rest(int fd, const std::uint8_t* start, std::size_t count, std::size_t limit) {
    Inflater inflater(limit);
    inflater.take(start, count);
    std::vector<std::uint8_t> piece(std::size_t{1} << 16);
    // Counts compressed bytes, including those read before gzip was recognised; the Inflater
    // limits the output by itself.
    std::size_t total = count;
    while (std::size_t got = read_some(fd, piece.data(), piece.size())) {
        total += got;
        if (total > limit) {
            throw too_large(limit, OF_GZIP_DATA);
        }
        inflater.take(piece.data(), got);
    }
    return inflater.finish();
}

}  // namespace

std::string input_name(const std::string& path) { return path == STANDARD_INPUT ? "standard input" : path; }

std::vector<std::uint8_t> gunzip(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    Inflater inflater(limit);
    inflater.take(data, size);
    return inflater.finish();
}

std::vector<std::uint8_t> load(const std::string& path, std::size_t limit) {
    const bool standard_input = path == STANDARD_INPUT;
    const Descriptor in{standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC), !standard_input};
    if (in.fd < 0) {
        throw Error(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(in.fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        throw Error("is a directory, not a MIDI file");
    }
    // Only a regular file's size is used, and only as a hint for the first allocation: the loop
    // below reads until read_some() gives 0, whatever size was stated.
    const std::size_t expected = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    Bounded bytes(limit, std::min(expected, limit));
    for (;;) {
        std::size_t room = 0;
        std::uint8_t* into = bytes.room(room);
        const std::size_t got = room == 0 ? 0 : read_some(in.fd, into, room);
        bytes.add(got);
        // Tested after each read because a pipe may hand over a single byte first, too few to
        // tell. It precedes the size test so that gzip data takes its own path.
        if (is_gzip(bytes.data(), bytes.size())) {
            return gunzip_rest(in.fd, bytes.data(), bytes.size(), limit);
        }
        if (bytes.over()) {
            throw too_large(limit, OF_THE_FILE);
        }
        if (got == 0) {
            return bytes.take();
        }
    }
}

Conversion load_song(const std::string& input, const Options& options, std::vector<Warning>& warnings, HeldFile* held) {
    if (held == nullptr) {
        const std::vector<std::uint8_t> bytes = load(input);
        return read_song(bytes.data(), bytes.size(), options, warnings);
    }
    // The bytes go to their lasting place before the scan, which is valid only while they live;
    // the branch above keeps no scan, as its bytes end with the call.
    held->bytes = load(input);
    return read_song(held->bytes.data(), held->bytes.size(), options, warnings, &held->scanned);
}

}  // namespace midi
