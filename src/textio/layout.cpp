/*
 * Parses a layout in one left-to-right pass, with digits reading the numbers and moving the shared
 * position past them. Each turn of the loop takes an optional count, a letter in either case, its
 * width and decimals, and the comma before the next descriptor. For example, (2F8.3,1X) gives the
 * items F8.3, F8.3 and X of width 1, with data_descriptors 2.
 */
#include "textio/layout.hpp"

#include <cctype>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

[[noreturn]] void malformed(std::string_view text) { throw failure("malformed layout ", text); }

// Reads a run of decimal digits at `at`; -1 when there is none.
int digits(std::string_view s, std::size_t& at) {
    if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at]))) return -1;
    int n = 0;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        n = n * 10 + (s[at++] - '0');
        // Checked after every digit, so n cannot overflow an int however long the run is.
        if (n > 100000) return -1;
    }
    return n;
}

}  // namespace

layout layout::parse(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') malformed(text);
    std::string_view body = text.substr(1, text.size() - 2);
    layout form;
    std::size_t at = 0;
    while (at < body.size()) {
        int count = digits(body, at);
        if (at >= body.size()) malformed(text);
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(body[at++])));
        descriptor d{descriptor::X};
        if (letter == 'X') {
            if (count < 1) malformed(text);
            d.width = count;  // nX: the count is the width, not a repeat
            count = 1;
        } else if (letter == 'A' || letter == 'I' || letter == 'F' || letter == 'E') {
            // The enumerators have their letters as values, so the cast needs no lookup.
            d.kind = static_cast<descriptor::kind_t>(letter);
            d.width = digits(body, at);
            if (d.width < 0) {
                if (letter != 'A') malformed(text);
                // A alone may omit its width; 0 records that.
                d.width = 0;
            }
            if (at < body.size() && body[at] == '.') {
                ++at;
                d.decimals = digits(body, at);
                if (d.decimals < 0 || letter == 'A') malformed(text);
            } else if (letter == 'F' || letter == 'E') {
                malformed(text);
            }
            if (d.width == 0 && letter != 'A') malformed(text);
        } else {
            malformed(text);
        }
        // A missing count means one, while a written 0 is malformed.
        if (count < 0) count = 1;
        if (count < 1) malformed(text);
        for (int r = 0; r < count; ++r) form.items.push_back(d);
        if (d.takes_item()) form.data_descriptors += count;
        if (at < body.size()) {
            if (body[at] != ',') malformed(text);
            // A comma must be followed by another descriptor, so (I4,) is malformed.
            if (++at == body.size()) malformed(text);
        }
    }
    if (form.items.empty()) malformed(text);
    return form;
}

}  // namespace ionmbe
