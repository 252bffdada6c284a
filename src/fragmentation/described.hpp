#pragma once
// How the diagnostics of stage 1 name an atom or a residue: by its index and
// its names in the structure file, from the structure reader's tables or the
// shared state (both hold atomname, resnum and resname).
#include <cstdint>
#include <string>
#include <string_view>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"

namespace ionmbe {

// `s` without its leading and trailing blanks.
inline std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// "atom 7 (EPW of residue 3 WAT)"
template <class Names>
std::string atom_described(const Names& n, std::int32_t a) {
    const std::int32_t r = n.resnum(a);
    if (r < 1) return diagnostic("atom ", a, " (which has no ATOM record in ", structure_file, ")");
    return diagnostic("atom ", a, " (", trimmed(n.atomname(a).view()), " of residue ", r, " ",
                      trimmed(n.resname(r).view()), ")");
}

// "residue 3 (MG)"
template <class Names>
std::string residue_described(const Names& n, std::int32_t r) {
    return diagnostic("residue ", r, " (", trimmed(n.resname(r).view()), ")");
}

}  // namespace ionmbe
