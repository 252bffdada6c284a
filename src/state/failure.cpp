/*
 * Builds the texts of diagnostics: escaped bytes, the file and line prefix, and the exception for
 * a table subscript out of bounds.
 */
#include "state/failure.hpp"

#include "state/tables.hpp"

namespace ionmbe {

std::string failure::printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up stay positive and index hex correctly; a CR (13)
    // becomes \x0d.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string where(std::string_view file, long line) {
    return line > 0 ? diagnostic(file, ", line ", line, ": ") : diagnostic(file, ": ");
}

void bad_subscript(const char* table, int position, long value, long bound) {
    throw failure("table ", table, ": subscript ", position, " is ", value, ", outside 1 to ", bound);
}

}  // namespace ionmbe
