#pragma once
// JSON text, written value by value at the end of a string: objects and
// arrays opened and closed in turn, members named, the commas placed. A
// container opened `one_per_line` puts each element on a line of its own,
// indented two blanks a level; any other is written without blanks.
//
// Strings are escaped by nlohmann-json, in ASCII (bytes that are not UTF-8
// become U+FFFD). A number is the shortest text that reads back as the same
// double (a whole one with ".0", as nlohmann-json writes it); one that is
// not finite is null, which JSON has in its place. Written straight into
// the text rather than through a tree of values: a document of thousands of
// records costs no more than its bytes.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ionmbe {

class json_text {
public:
    json_text& begin_object(bool one_per_line = false);
    json_text& end_object();
    json_text& begin_array(bool one_per_line = false);
    json_text& end_array();
    // The name of the next member of the object open.
    json_text& key(std::string_view name);

    json_text& value(std::string_view s);
    json_text& value(const char* s) { return value(std::string_view(s)); }
    json_text& value(double x);
    json_text& value(bool b);
    json_text& value(std::nullptr_t);
    template <std::integral N>
    requires(!std::same_as<N, bool>) json_text& value(N n) { return integer(static_cast<std::int64_t>(n)); }

    // The text so far, and the room to reserve for it.
    const std::string& text() const { return out_; }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // The text, ended by a line feed, given up by the writer.
    std::string line() && {
        out_ += '\n';
        return std::move(out_);
    }

private:
    struct level {
        char close;
        bool one_per_line;
        bool empty = true;
    };
    json_text& integer(std::int64_t n);
    void string(std::string_view s);
    json_text& open(char bracket, char close, bool one_per_line);
    json_text& close(char bracket);
    void element();
    void indent();

    std::string out_;
    std::vector<level> open_;
    bool after_key_ = false;
};

}  // namespace ionmbe
