/*
 * Reads each input file whole into memory and feeds its length and bytes to a single SHA-256,
 * whose digest is returned as hex text. A file that cannot be opened or read, or is not a regular
 * file, throws a failure naming it.
 */
#include "textio/fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "state/failure.hpp"
#include "state/sha256.hpp"

namespace ionmbe {

namespace {

[[noreturn]] void unreadable(const std::string& name, const char* why) {
    throw failure(name, ": cannot read for the input fingerprint: ", why);
}

// The whole content of a regular file.
std::string contents_of(const std::string& name) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
    // checked.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) unreadable(name, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        unreadable(name, "expected a regular file");
    }
    // One byte beyond the size: the end of the file is then met without
    // growing the string.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(2 * bytes.size());
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n > 0) used += static_cast<std::size_t>(n);
        else if (n == 0) break;
        else if (errno != EINTR) {
            // Saved first, since close may change errno.
            const int error = errno;
            ::close(fd);
            unreadable(name, std::strerror(error));
        }
    }
    ::close(fd);
    // Drops the spare byte, and more if the file shrank after fstat.
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::string input_fingerprint(std::span<const std::string> files) {
    sha256 hash;
    for (const std::string& name : files) {
        const std::string bytes = contents_of(name);
        // The size marks where each file ends: "ab" and "c" hash differently from "a" and "bc",
        // though their joined bytes are equal.
        hash.update(std::to_string(bytes.size())).update("\n").update(bytes);
    }
    return hex_digits(hash.finish());
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace ionmbe
