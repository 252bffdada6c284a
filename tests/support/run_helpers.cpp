/*
 * Gives a test a private directory and runs the ionmbe binary inside it through the shell. A test
 * fills a scratch_dir, passes its path to a runner and gets back the exit status with the captured
 * output. The runners redirect output to files beside that directory, named after it, so that a
 * listing of the directory is not disturbed by them, and remove these files once they are read.
 */
#include "run_helpers.hpp"

#include <sys/wait.h>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ionmbe::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    // The process id keeps test programs running side by side apart, the counter the directories
    // within one process. An id can come round again, so leftovers under the same name are removed
    // first.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("ionmbe-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

scratch_dir::~scratch_dir() {
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void scratch_dir::write(const std::string& name, const std::string& content) const {
    std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + (path_ / name).string());
}

std::string scratch_dir::read(const std::string& name) const { return read_file(path_ / name); }

// symlink_status looks at the name itself, so a dangling symbolic link counts as existing.
bool scratch_dir::exists(const std::string& name) const { return fs::exists(fs::symlink_status(path_ / name)); }

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    // An empty file makes this insertion set failbit on s, yet str() still returns the empty text.
    s << f.rdbuf();
    return s.str();
}

run_result run_ionmbe(const fs::path& dir, const std::string& args) {
    fs::path out = dir.parent_path() / (dir.filename().string() + ".stdout");
    fs::path err = dir.parent_path() / (dir.filename().string() + ".stderr");
    std::string cmd = "cd '" + dir.string() + "' && '" IONMBE_BINARY "' " + args + " >'" + out.string() + "' 2>'" +
                      err.string() + "' </dev/null";
    int raw = std::system(cmd.c_str());
    run_result r;
    // A run killed by a signal gets the shell's numbering, 128 plus the signal: SIGKILL (9) gives
    // 137.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

run_result run_ionmbe_with_file_size_limit(const fs::path& dir, std::uintmax_t bytes, beyond_limit what) {
    fs::path err = dir.parent_path() / (dir.filename().string() + ".stderr");
    // An ignored signal stays ignored across exec, so with the trap a write past the limit returns
    // an error; without it SIGXFSZ ends the run. Standard output goes to /dev/null, hence the
    // empty `out` in the result.
    std::string cmd = "cd '" + dir.string() + "' && ulimit -c 0 && " +
                      (what == beyond_limit::fails ? "trap '' XFSZ && " : "") +
                      "exec prlimit --fsize=" + std::to_string(bytes) + " '" IONMBE_BINARY "' >/dev/null 2>'" +
                      err.string() + "' </dev/null";
    int raw = std::system(cmd.c_str());
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), "", read_file(err)};
    fs::remove(err);
    return r;
}

}  // namespace ionmbe::testing
