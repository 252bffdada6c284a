#pragma once
// Helpers for tests that run the ionmbe program in a scratch directory.
#include <cstdint>
#include <filesystem>
#include <string>

namespace ionmbe::testing {

struct run_result {
    int status = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A fresh empty directory under the system's temporary directory, removed
// when the object goes away.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// Runs the built ionmbe binary with `dir` as its working directory.
run_result run_ionmbe(const std::filesystem::path& dir, const std::string& args = "");

// Runs ionmbe with a limit on the size of every file it writes, which stops
// it at a fixed point: the first write beyond the limit fails as on a full
// disk, or kills the run (SIGXFSZ, no core file) as SIGKILL would there.
enum class beyond_limit { fails, kills };
run_result run_ionmbe_with_file_size_limit(const std::filesystem::path& dir, std::uintmax_t bytes, beyond_limit what);

std::string read_file(const std::filesystem::path& p);

}  // namespace ionmbe::testing
