/*
 * Sends a program's output to a named target so that, where a rename is possible, readers of that
 * name see the old contents until the new ones are complete. The constructor resolves links,
 * refuses unsuitable targets, and then opens either a temporary file beside the target or the
 * target itself. Whether temporary_ is empty records that choice, and both commit() and the
 * destructor act on it. Writes go to fd_ in between, and an output destroyed without a successful
 * commit() loses its temporary file.
 */
#include "driver/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace driver {
namespace {

// The symbolic links followed before a target is taken as a loop, as the
// system counts them.
constexpr int MAX_LINKS = 40;

OutputError system_error(const std::string& doing = "") { return OutputError(doing + std::strerror(errno)); }

// "a" gives ".", "/a" gives "/" and "x/y" gives "x", so a slash and a name can be appended to the
// result.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with its symbolic links followed to what they name, which may not
// exist; `status` is that of the result, if `exists`.
std::string follow_links(std::string path, struct stat& status, bool& exists) {
    for (int links = 0;; ++links) {
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                throw system_error();
            }
            exists = false;
            return path;
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return path;
        }
        if (links == MAX_LINKS) {
            errno = ELOOP;
            throw system_error();
        }
        // Some file systems report a link size of 0, so 255 stands in for it.
        std::vector<char> name(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
        const ssize_t length = ::readlink(path.c_str(), name.data(), name.size());
        if (length < 0) {
            throw system_error();
        }
        const std::string link(name.data(), static_cast<std::size_t>(length));
        // A relative link counts from the directory holding it: "d/a" linking to "b" becomes
        // "d/b".
        path = link.front() == '/' ? link : directory_of(path) + "/" + link;
    }
}

bool is_input(const struct stat& target, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        struct stat read {};
        // Comparing device and inode also catches an input reached by another path or hard link;
        // an input that cannot be examined counts as no match.
        const int got = input == "-" ? ::fstat(STDIN_FILENO, &read) : ::stat(input.c_str(), &read);
        if (got == 0 && read.st_dev == target.st_dev && read.st_ino == target.st_ino) {
            return true;
        }
    }
    return false;
}

mode_t creation_mode() {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            throw system_error("write error: ");
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs) {
    struct stat status {};
    bool exists = false;
    target_ = follow_links(path, status, exists);
    if (exists && S_ISDIR(status.st_mode)) {
        throw OutputError("is a directory: name a file to write");
    }
    if (exists && !S_ISREG(status.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);  // a device or FIFO: written through
        if (fd_ < 0) throw system_error();
        return;
    }
    if (exists) {
        if (is_input(status, inputs)) {
            throw OutputError("is the input file: name another file for the output");
        }
        // Opened without O_TRUNC, so the old contents survive; a rename needs only directory
        // permission and would otherwise replace a write-protected file.
        const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) throw system_error();
        ::close(probe);
    }
    // Renaming over a file with several hard links would leave its other names on the old
    // contents.
    if (!exists || status.st_nlink == 1) {
        std::string name = target_.substr(target_.rfind('/') + 1);
        temporary_ = directory_of(target_) + "/." + name + ".XXXXXX";
        fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
        // The old file's owner and group, which this user may not be able
        // to give: then the file is written in place, and keeps them.
        if (fd_ >= 0 && (!exists || ::fchown(fd_, status.st_uid, status.st_gid) == 0)) {
            ::fchmod(fd_, exists ? (status.st_mode & 07777) : creation_mode());
            return;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temporary_.c_str());
        }
        // Marks the output as written in place, so commit() does not rename and the destructor
        // does not unlink.
        temporary_.clear();
    }
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw system_error();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor again if this
    // throws.
    fd_ = -1;
    if (::close(fd) != 0) {
        throw system_error("write error: ");
    }
    if (!temporary_.empty()) {
        // On failure temporary_ stays set, and the destructor removes the file.
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            throw system_error();
        }
        temporary_.clear();
    }
}

}  // namespace driver
