#include "textio/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textio/output_file.hpp"

namespace ionmbe {

bool file_holds(const std::string& name, std::string_view bytes) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
    char chunk[65536];
    while (same && !bytes.empty()) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        same = n > 0 &&
               bytes.substr(0, static_cast<std::size_t>(n)) == std::string_view(chunk, static_cast<std::size_t>(n));
        if (same) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return same;
}

void replace_atomically(const std::string& name, std::string_view bytes) {
    output_file out(name, output_file::mode::publish);
    out.write(bytes);
    out.close();
}

}  // namespace ionmbe
