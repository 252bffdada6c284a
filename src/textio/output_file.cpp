#include "textio/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "state/failure.hpp"

namespace ionmbe {

// A file to replace is written over from its start and cut to the new length
// when it is closed, instead of being truncated at opening: truncation frees
// every block only for the writes to allocate it again, which costs several
// times the writing itself when the new content is as long as the old (a
// second run rewrites every job file unchanged). Whenever the file is closed,
// on success or failure, it holds exactly the bytes written to it.
output_file::output_file(std::string name, mode how) : name_(std::move(name)) {
    // Non-blocking only while opening: a FIFO in the place of the file fails
    // to open (no reader) instead of hanging the run.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (how == mode::append ? O_APPEND : 0);
    fd_ = ::open(name_.c_str(), flags, 0666);
    if (fd_ < 0) fail("cannot open for writing");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    size_at_open_ = how == mode::append && regular ? st.st_size : -1;
    old_size_ = how == mode::replace && regular ? st.st_size : 0;
}

output_file::~output_file() {
    if (fd_ >= 0) {
        cut();
        ::close(fd_);
    }
}

bool output_file::cut() {
    if (old_size_ <= written_) return true;
    if (::ftruncate(fd_, written_) != 0) return false;
    old_size_ = written_;
    return true;
}

void output_file::fail(const char* what) {
    const std::string message = diagnostic(name_, ": ", what, ": ", std::strerror(errno));
    if (fd_ >= 0) cut();
    restore();
    throw failure(message);
}

void output_file::restore() {
    if (fd_ >= 0 && size_at_open_ >= 0) {
        int saved = errno;
        // A failure to cut back is not reported: the write error is.
        if (::ftruncate(fd_, size_at_open_) != 0) {}
        errno = saved;
    }
}

void output_file::write(std::string_view bytes) { write(std::span<const std::string_view>(&bytes, 1)); }

void output_file::write(std::span<const std::string_view> pieces) {
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view p : pieces)
        if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
    std::size_t first = 0;
    while (first < iov.size()) {
        int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd_, iov.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        if (n == 0) {
            errno = EIO;
            fail("cannot write");
        }
        written_ += n;
        // Advance past what was written; a short write resumes mid-piece.
        std::size_t left = static_cast<std::size_t>(n);
        while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
}

void output_file::close() {
    if (!cut()) fail("cannot cut to its new length");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw failure(name_, ": cannot close: ", std::strerror(errno));
}

}  // namespace ionmbe
