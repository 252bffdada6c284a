/*
 * Gives fuzz targets a temporary directory, a reusable program state and an abort for broken
 * properties. in_scratch keeps the directory to return to in one file-level descriptor, so two
 * must not be alive at once.
 */
#include "scratch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ionmbe::fuzz {

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_path() {
    static const fs::path path = [] {
        std::string templ = (fs::temp_directory_path() / "ionmbe-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside templ, which then holds the real name.
        if (::mkdtemp(templ.data()) == nullptr) violated("cannot create the scratch directory");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch_path(), ec);
        });
        return fs::path(templ);
    }();
    return path;
}

int previous = -1;

}  // namespace

in_scratch::in_scratch() {
    previous = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous < 0 || ::chdir(scratch_path().c_str()) != 0) violated("cannot enter the scratch directory");
}

in_scratch::~in_scratch() {
    if (::fchdir(previous) != 0) violated("cannot leave the scratch directory");
    ::close(previous);
    previous = -1;
}

variables& fresh_state() {
    static const variables initial;
    static variables* v = new variables;
    *v = initial;  // the copies reuse the tables' storage
    // Each call returns the same object, so a reset also wipes what earlier references see.
    return *v;
}

void put_file(const char* name, std::string_view bytes) {
    std::FILE* f = std::fopen(name, "wb");
    // Buffered bytes may reach the disk only in fclose, so its result counts too.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        violated("cannot write a fuzz input file");
}

void clear_directory() {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
}

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    // An abort, unlike an exception, cannot be swallowed by the targets' catch blocks.
    std::abort();
}

}  // namespace ionmbe::fuzz
