#pragma once
// The steps that write files (the job files, the report) and the stage that
// opens its inputs by their fixed names work in the working directory, so
// the fuzz targets that run them do so inside a private scratch directory of
// their process (created on first use, removed at exit). The readers are fed
// from memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state/variables.hpp"

namespace ionmbe::fuzz {

// Makes the scratch directory the working directory for its lifetime, and
// returns to the previous one afterwards (libFuzzer writes its corpus and
// findings relative to that one).
class in_scratch {
public:
    in_scratch();
    ~in_scratch();
    in_scratch(const in_scratch&) = delete;
    in_scratch& operator=(const in_scratch&) = delete;
};

// Creates or replaces a file of the working directory with `bytes`.
void put_file(const char* name, std::string_view bytes);
inline void put_file(const char* name, const std::uint8_t* data, std::size_t size) {
    put_file(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

// Removes every entry of the working directory (call inside in_scratch).
void clear_directory();

// The shared state of one run in its initial form. One object is kept for
// the process and reset by copying: a fresh one per input costs its tables'
// pages every time.
variables& fresh_state();

// Aborts with a message: a property of the program did not hold.
[[noreturn]] void violated(const char* what);

}  // namespace ionmbe::fuzz
