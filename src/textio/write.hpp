#pragma once
// Rendering of output records. This is the only place that turns numbers
// into text.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "textio/layout.hpp"

namespace ionmbe {

using item = std::variant<std::int32_t, double, std::string_view>;

// Single fields, appended to `out`.
void put_integer(std::string& out, std::int32_t value, int width, int min_digits = 0);  // Iw, Iw.m
void put_fixed(std::string& out, double value, int width, int decimals);                // Fw.d
void put_text(std::string& out, std::string_view value, int width);                     // Aw (width 0: A)
void put_free_real(std::string& out, double value);                                     // 24 columns
// A real with `decimals` decimals and no padding ("0.8000", "-1.5000"), for
// diagnostics.
std::string fixed_text(double value, int decimals);

// A fixed-field record: the items rendered by the layout, then a line feed.
void put_record(std::string& out, const layout& form, std::initializer_list<item> items);
// A free-form record: a blank, the items, then a line feed.
void put_free_record(std::string& out, std::initializer_list<item> items);

// The same records as strings, for callers that keep them.
std::string record(const layout& form, std::initializer_list<item> items);
std::string free_record(std::initializer_list<item> items);

}  // namespace ionmbe
