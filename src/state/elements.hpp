#pragma once
// The periodic table from H (1) to Og (118): the element symbol of an
// atomic number, written as chemists write it (Na, Cl, K).
#include <cstdint>
#include <string_view>

namespace ionmbe {

inline constexpr std::int32_t max_atomic_number = 118;

// The symbol of `atomic_number`; empty outside 1 to 118 (a virtual site or
// an extra point has no element).
std::string_view element_symbol(std::int32_t atomic_number);
// The atomic number of `symbol` as the table writes it ("Na", not "NA");
// 0 for a text that is no symbol.
std::int32_t atomic_number_of(std::string_view symbol);

}  // namespace ionmbe
