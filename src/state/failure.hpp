#pragma once
// The one exception type of the program. Every condition that ends a run
// throws it with a one-line diagnostic; main prints it on stderr and exits 1.
#include <concepts>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ionmbe {

namespace detail {
inline void append_piece(std::string& out, std::string_view text) { out += text; }
inline void append_piece(std::string& out, char c) { out += c; }  // chosen over the template for a char
template <std::integral N>
void append_piece(std::string& out, N n) {
    out += std::to_string(n);
}
}  // namespace detail

// A diagnostic from its pieces in order: texts as they are, a character as
// itself, integers in decimal.
template <class... Pieces>
std::string diagnostic(const Pieces&... pieces) {
    std::string out;
    (detail::append_piece(out, pieces), ...);
    return out;
}

class failure : public std::runtime_error {
public:
    // The diagnostic is the pieces joined as by diagnostic(). Control
    // characters and every byte from 0x7f up (it may quote input bytes: a
    // CR, a byte order mark, a character of another encoding) are shown as
    // \xNN, so that it stays one harmless line of ASCII on a terminal.
    template <class... Pieces>
    explicit failure(const Pieces&... pieces) : std::runtime_error(printable(diagnostic(pieces...))) {}

private:
    static std::string printable(const std::string& text);
};

// Diagnostic prefix for a condition tied to a file and, where known, a line.
std::string where(std::string_view file, long line = 0);

}  // namespace ionmbe
