/*
 * Builds JSON by appending to one string, with a stack of the containers still open. Each value
 * first passes through element(), which places the comma and indentation or, after a key, only
 * clears after_key_. Calls that would break the nesting or leave a key without its value throw a
 * failure.
 */
#include "textio/json_text.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

// Printable ASCII without a quote or a backslash: the string is its own
// JSON text between quotes, as nlohmann-json would escape it.
bool plain(std::string_view s) {
    // Bytes from 0x80 up fail one of the two range tests whether char is signed or not.
    for (const char c : s)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

json_text& json_text::open(char bracket, char closing, bool one_per_line) {
    // Must come before the push: the new container is itself an element of the one around it,
    // whose comma and empty flag are meant here.
    element();
    out_ += bracket;
    open_.push_back({closing, one_per_line});
    return *this;
}

json_text& json_text::close(char closing) {
    if (open_.empty() || open_.back().close != closing || after_key_)
        throw failure("JSON text: '", closing, "' closes nothing open");
    const level done = open_.back();
    open_.pop_back();
    // After the pop, the closing bracket lines up with the line that opened the container; an
    // empty one stays [] or {}.
    if (done.one_per_line && !done.empty) indent();
    out_ += closing;
    return *this;
}

json_text& json_text::begin_object(bool one_per_line) { return open('{', '}', one_per_line); }
json_text& json_text::end_object() { return close('}'); }
json_text& json_text::begin_array(bool one_per_line) { return open('[', ']', one_per_line); }
json_text& json_text::end_array() { return close(']'); }

void json_text::indent() {
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
}

// Before a key or a value: the comma after the element before it, and the
// line of its own.
void json_text::element() {
    // key() has already written the separator and the indentation for this member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    level& in = open_.back();
    if (in.close == '}') throw failure("JSON text: a value in an object without its key");
    if (!in.empty) out_ += ',';
    in.empty = false;
    if (in.one_per_line) indent();
}

json_text& json_text::key(std::string_view name) {
    if (open_.empty() || open_.back().close != '}' || after_key_)
        throw failure("JSON text: the key '", name, "' outside an object");
    // Done here rather than by element(), which refuses anything in an object that has no key
    // before it.
    level& in = open_.back();
    if (!in.empty) out_ += ',';
    in.empty = false;
    if (in.one_per_line) indent();
    // Not value(name), which would pass through element() and throw.
    string(name);
    out_ += in.one_per_line ? ": " : ":";
    after_key_ = true;
    return *this;
}

void json_text::string(std::string_view s) {
    if (plain(s)) {
        out_ += '"';
        out_ += s;
        out_ += '"';
    } else {
        out_ += nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
}

json_text& json_text::value(std::string_view s) {
    element();
    string(s);
    return *this;
}

json_text& json_text::value(double x) {
    element();
    if (!std::isfinite(x)) {
        out_ += "null";
        return *this;
    }
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, x);
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out_ += text;
    // 3.0 comes out as "3" and becomes "3.0", so it still reads as a real number; "0.5" and
    // "1e+30" stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    return *this;
}

json_text& json_text::integer(std::int64_t n) {
    element();
    // The longest 64-bit integer takes 20 characters with its sign, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, end);
    return *this;
}

json_text& json_text::value(bool b) {
    element();
    out_ += b ? "true" : "false";
    return *this;
}

json_text& json_text::value(std::nullptr_t) {
    element();
    out_ += "null";
    return *this;
}

}  // namespace ionmbe
