#include "state/failure.hpp"

#include "state/tables.hpp"

namespace ionmbe {

namespace {

std::string printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

failure::failure(const std::string& diagnostic) : std::runtime_error(printable(diagnostic)) {}

std::string where(const std::string& file, long line) {
    return line > 0 ? file + ", line " + std::to_string(line) + ": " : file + ": ";
}

void bad_subscript(const char* table, int position, long value, long bound) {
    throw failure("table " + std::string(table) + ": subscript " + std::to_string(position) + " is " +
                  std::to_string(value) + ", outside 1 to " + std::to_string(bound));
}

}  // namespace ionmbe
