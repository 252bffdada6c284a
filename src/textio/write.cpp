/*
 * Formats integers, reals and texts as lines of output, appending to a string that the caller
 * owns. put_record walks a layout and its items in step and picks put_integer, put_fixed or
 * put_text for each; put_free_record needs no layout and writes reals through put_free_real.
 * Columns stay aligned because right_justify fills a field with asterisks when a number does not
 * fit.
 */
#include "textio/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

// The field takes exactly width characters either way: 12345 in a width of 4 gives "****".
void right_justify(std::string& out, std::string_view s, int width) {
    if (static_cast<int>(s.size()) > width) {
        out.append(static_cast<std::size_t>(width), '*');
        return;
    }
    out.append(static_cast<std::size_t>(width) - s.size(), ' ');
    out.append(s);
}

// Decimal exponent of a to_chars scientific rendering ("d.ddde-05").
int exponent_of(std::string_view sci) {
    // Relies on to_chars writing a sign after the 'e' in every case, so the digits start two
    // places on.
    std::size_t e = sci.find('e');
    int n = 0;
    for (std::size_t at = e + 2; at < sci.size(); ++at) n = n * 10 + (sci[at] - '0');
    return sci[e + 1] == '-' ? -n : n;
}

}  // namespace

void put_integer(std::string& out, std::int32_t value, int width, int min_digits) {
    char digits[16];
    // Widened first, because the magnitude of -2147483648 does not fit in 32 bits.
    long long magnitude = std::llabs(static_cast<long long>(value));
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    std::string text;
    if (value < 0) text += '-';
    // min_digits counts digits without the sign: -5 with 3 digits in a width of 5 gives " -005".
    for (int pad = min_digits - static_cast<int>(end - digits); pad > 0; --pad) text += '0';
    text.append(digits, end);
    right_justify(out, text, width);
}

void put_fixed(std::string& out, double value, int width, int decimals) {
    // The bound keeps the number within 300 digits before the point, so the buffer below has room
    // for it, its sign and its decimals.
    if (!std::isfinite(value) || std::fabs(value) >= 1e300) {
        out.append(static_cast<std::size_t>(width), '*');
        return;
    }
    // to_chars rounds the exact binary value to `decimals` places; an exact
    // decimal tie goes to the even neighbour.
    std::string buf(330 + static_cast<std::size_t>(decimals), '\0');
    char* end = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals).ptr;
    if (decimals == 0) *end++ = '.';  // Fw.0 still shows the point: "2."
    std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Decided on the rounded digits: -0.001 with 2 decimals shows as "0.00".
    if (text.find_first_not_of("0.") == std::string_view::npos) negative = false;  // no "-0.00"
    std::string shown = negative ? "-" : "";
    // The sign counts towards the width: -0.5 with 1 decimal in a width of 3 becomes "-.5".
    if (text.starts_with("0.") && static_cast<int>(text.size() + shown.size()) > width) {
        text.remove_prefix(1);  // the leading 0 is dropped when the field has no room for it
    }
    shown.append(text);
    right_justify(out, shown, width);
}

std::string fixed_text(double value, int decimals) {
    std::string out;
    // The width leaves 39 characters for the sign and the digits before the point; a larger number
    // comes out as asterisks.
    put_fixed(out, value, 40 + decimals, decimals);
    out.erase(0, out.find_first_not_of(' '));
    return out;
}

void put_text(std::string& out, std::string_view value, int width) {
    // A width of 0 writes the whole text. Otherwise a long text keeps its first characters and a
    // short one is right-justified: in a width of 3, "abcd" gives "abc" and "x" gives "  x".
    if (width == 0) {
        out.append(value);
    } else if (static_cast<int>(value.size()) >= width) {
        out.append(value.substr(0, static_cast<std::size_t>(width)));
    } else {
        right_justify(out, value, width);
    }
}

void put_free_real(std::string& out, double value) {
    // Negative zero compares equal and loses its sign here. Each form of this function fills 24
    // columns.
    if (value == 0.0) {
        out.append("  0.000000000000000E+000");
        return;
    }
    if (!std::isfinite(value)) {
        right_justify(out, std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity"), 24);
        return;
    }
    std::string sign = value < 0 ? "-" : "";
    double magnitude = std::fabs(value);
    char sci[40];
    // N: the magnitude rounded to 15 significant digits.
    char* end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 14).ptr;
    std::string_view n(sci, static_cast<std::size_t>(end - sci));
    // Taken after rounding, since rounding can raise it: 999999999999999.9 becomes
    // 1.00000000000000e+15 and so takes the exponent form.
    int e = exponent_of(n);
    if (e >= -1 && e <= 14) {
        // Fixed form: 15 significant digits, right-justified in 19 columns, 5 blanks.
        std::string digits = std::string(1, n[0]) + std::string(n.substr(2, 14));
        std::string text = sign;
        // An exponent of -1 puts all digits behind "0.": 0.25 gives "0.250000000000000". Otherwise
        // e + 1 digits stand before the point: 12.5 gives "12.5000000000000".
        if (e < 0) {
            text += "0." + digits;
        } else {
            text += digits.substr(0, static_cast<std::size_t>(e + 1)) + "." +
                    digits.substr(static_cast<std::size_t>(e + 1));
        }
        right_justify(out, text, 19);
        out.append(5, ' ');
        return;
    }
    // Exponent form: 16 significant digits and a three-digit exponent.
    end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 15).ptr;
    std::string_view m(sci, static_cast<std::size_t>(end - sci));
    std::size_t at = m.find('e');
    std::string_view exp_digits = m.substr(at + 2);
    // to_chars writes at least two exponent digits, so zeros fill up to three: 1e-5 gives
    // "1.000000000000000E-005".
    std::string text = sign + std::string(m.substr(0, at)) + "E" + m[at + 1] +
                       std::string(3 - std::min<std::size_t>(3, exp_digits.size()), '0') + std::string(exp_digits);
    right_justify(out, text, 24);
}

void put_record(std::string& out, const layout& form, std::initializer_list<item> items) {
    // This check lets the loop below advance next without testing for the end of the items.
    if (static_cast<int>(items.size()) != form.data_descriptors) {
        throw failure("record layout takes ", form.data_descriptors, " items, given ", items.size());
    }
    const item* next = items.begin();
    for (const descriptor& d : form.items) {
        if (d.kind == descriptor::X) {
            out.append(static_cast<std::size_t>(d.width), ' ');
            continue;
        }
        const item& it = *next++;
        // Types are not converted: an integer given to an F descriptor throws. E is written in the
        // same fixed form as F.
        if (d.kind == descriptor::I && std::holds_alternative<std::int32_t>(it)) {
            put_integer(out, std::get<std::int32_t>(it), d.width, d.decimals);
        } else if ((d.kind == descriptor::F || d.kind == descriptor::E) && std::holds_alternative<double>(it)) {
            put_fixed(out, std::get<double>(it), d.width, d.decimals);
        } else if (d.kind == descriptor::A && std::holds_alternative<std::string_view>(it)) {
            put_text(out, std::get<std::string_view>(it), d.width);
        } else {
            // By now out may already hold the beginning of the record.
            throw failure("record item of the wrong kind for descriptor ", d.kind);
        }
    }
    out += '\n';
}

void put_free_record(std::string& out, std::initializer_list<item> items) {
    // A free-form record starts with a blank, and its items follow one another with no separator
    // added.
    out += ' ';
    for (const item& it : items) {
        if (std::holds_alternative<std::string_view>(it)) {
            out.append(std::get<std::string_view>(it));
        } else if (std::holds_alternative<double>(it)) {
            put_free_real(out, std::get<double>(it));
        } else {
            throw failure("integers are not written in free-form records");
        }
    }
    out += '\n';
}

std::string record(const layout& form, std::initializer_list<item> items) {
    std::string out;
    put_record(out, form, items);
    return out;
}

std::string free_record(std::initializer_list<item> items) {
    std::string out;
    put_free_record(out, items);
    return out;
}

}  // namespace ionmbe
