#pragma once
// The one exception type of the program. Every condition that ends a run
// throws it with a one-line diagnostic; main prints it on stderr and exits 1.
#include <stdexcept>
#include <string>

namespace ionmbe {

class failure : public std::runtime_error {
public:
    // Control characters of the diagnostic (it may quote input bytes) are
    // shown as \xNN, so that it stays one harmless line on a terminal.
    explicit failure(const std::string& diagnostic);
};

// Diagnostic prefix for a condition tied to a file and, where known, a line.
std::string where(const std::string& file, long line = 0);

}  // namespace ionmbe
