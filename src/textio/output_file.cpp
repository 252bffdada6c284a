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
    if (how == mode::publish) open_temporary();
    else open_in_place(how);
}

// The final name is opened without following a link (O_NOFOLLOW), and a
// file of more than one name is refused before a byte is written: the
// rewrite in place stays as fast as it is, and never reaches another file.
void output_file::open_in_place(mode how) {
    // Non-blocking only while opening: a FIFO in the place of the file fails
    // to open (no reader) instead of hanging the run.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | (how == mode::append ? O_APPEND : 0);
    fd_ = ::open(name_.c_str(), flags, 0666);
    struct stat st {};
    if (fd_ < 0 && errno == ELOOP && ::lstat(name_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        refuse_linked(
            "a symbolic link (ionmbe writes no file through a link: remove the link, or put a copy of "
            "what it leads to in its place)");
    if (fd_ < 0) fail("cannot open for writing");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_nlink > 1)
        refuse_linked(diagnostic("a file of ", static_cast<long long>(st.st_nlink),
                                 " names (hard links, as cp -al makes them: ionmbe writes no file that has other "
                                 "names; put a copy of it in its place)"));
    size_at_open_ = how == mode::append && regular ? st.st_size : -1;
    old_size_ = how == mode::replace && regular ? st.st_size : 0;
}

// The temporary file is a new file beside the final name, so that the rename
// stays within one file system and is atomic.
void output_file::open_temporary() {
    const std::size_t slash = name_.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    temporary_ = name_.substr(0, base) + "." + name_.substr(base) + "." + std::to_string(::getpid()) + ".part";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    fd_ = ::open(temporary_.c_str(), flags, 0666);
    if (fd_ < 0 && errno == EEXIST && ::unlink(temporary_.c_str()) == 0)  // left by a killed run of this pid
        fd_ = ::open(temporary_.c_str(), flags, 0666);
    if (fd_ < 0) {
        temporary_.clear();
        fail("cannot create a temporary file beside it");
    }
}

void output_file::refuse_linked(std::string_view found) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw failure(name_, ": expected a file of its own to write, found ", found);
}

output_file::~output_file() {
    if (fd_ >= 0) {
        cut();
        ::close(fd_);
    }
    drop_temporary();
}

void output_file::drop_temporary() {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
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
    if (fd_ >= 0 && !temporary_.empty()) {
        ::close(fd_);
        fd_ = -1;
    }
    drop_temporary();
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
    if (::close(fd) != 0) {
        const int error = errno;
        drop_temporary();
        throw failure(name_, ": cannot close: ", std::strerror(error));
    }
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), name_.c_str()) != 0) fail("cannot put the new file in its place");
    temporary_.clear();
}

void remove_output(const std::string& name, std::string_view what) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        throw failure(name, ": cannot remove ", what, ": ", std::strerror(errno));
}

}  // namespace ionmbe
