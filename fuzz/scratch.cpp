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
    static variables* v = new variables;
    // Every member, as a new object holds it (update when variables grows).
    static_assert(sizeof(variables) == 824, "variables changed: reset its new members here");
    v->natom = v->nres = 0;
    v->atomname.fill({});
    v->resnum.fill(0);
    v->resname.fill({});
    v->charge.allocate(0);
    v->coord.allocate(0);
    v->cut2 = v->cut3 = 0.0;
    v->conn.fill(false);
    v->conn3.fill(false);
    v->c3 = v->c4 = false;
    v->dist = v->dist2 = 0.0;
    v->bgc.fill(false);
    v->ncharge = 0;
    v->efragment.fill(0.0);
    v->efragment_chg.fill(0.0);
    v->energy2.fill(0.0);
    v->energy_chg2.fill(0.0);
    v->energy3.clear();
    v->energy_chg3.clear();
    v->etotal = v->energy2body = v->energy3body = v->ele = 0.0;
    v->fline = {};
    v->ist = 0;
    return *v;
}

void put_file(const char* name, std::string_view bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        violated("cannot write a fuzz input file");
}

void clear_directory() {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
}

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

}  // namespace ionmbe::fuzz
