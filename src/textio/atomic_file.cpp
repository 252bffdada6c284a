/*
 * Puts new content in place of a file by way of a temporary one, and compares a file with bytes in
 * memory. Once the temporary file exists, a failed write, close or rename unlinks it before the
 * failure is thrown. The comparison writes nothing and reports only through its result.
 */
#include "textio/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

// .NAME.PID.part in the directory of `name`.
std::string temporary_for(const std::string& name) {
    // For process 42, out/a.dat gives out/.a.dat.42.part; without a slash, a.dat gives
    // .a.dat.42.part in the current directory.
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, base) + "." + name.substr(base) + "." + std::to_string(::getpid()) + ".part";
}

// Exclusive, not through a link. One left by an earlier process of the same
// number (which can only have died before renaming it) is removed first.
int create(const std::string& temporary) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), flags, 0666);
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 sets no errno, yet the caller builds its message from errno.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool file_holds(const std::string& name, std::string_view bytes) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A different length settles the answer without reading; an empty regular file matches empty
    // bytes without entering the loop.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
    char chunk[65536];
    while (same && !bytes.empty()) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        // Reading 0 means the file ended early, after the size was taken: not the same.
        same = n > 0 &&
               bytes.substr(0, static_cast<std::size_t>(n)) == std::string_view(chunk, static_cast<std::size_t>(n));
        if (same) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return same;
}

void replace_atomically(const std::string& name, std::string_view bytes) {
    const std::string temporary = temporary_for(name);
    const int fd = create(temporary);
    if (fd < 0) throw failure(name, ": cannot open for writing: ", std::strerror(errno));
    const char* failed = nullptr;
    if (!write_all(fd, bytes)) failed = "cannot write";
    // The close runs even after a failed write, so the descriptor is released, but the first
    // failure keeps its name.
    if (::close(fd) != 0 && !failed) failed = "cannot close";
    if (!failed && std::rename(temporary.c_str(), name.c_str()) != 0) failed = "cannot replace";
    if (failed) {
        // Saved because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw failure(name, ": ", failed, ": ", std::strerror(error));
    }
}

}  // namespace ionmbe
