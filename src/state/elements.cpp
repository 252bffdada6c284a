/*
 * Converts between atomic numbers and element symbols by one constant table, read by index one way
 * and searched the other.
 */
#include "state/elements.hpp"

#include <array>

namespace ionmbe {

namespace {

// Position is the data: atomic number n sits at index n - 1, so Na (11) is symbols[10]. A missing
// last entry would still compile and leave an empty symbol.
constexpr std::array<std::string_view, max_atomic_number> symbols = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne",  // 1-10
    "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar", "K",  "Ca",  // 11-20
    "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",  // 21-30
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr",  // 31-40
    "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",  // 41-50
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",  // 51-60
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",  // 61-70
    "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg",  // 71-80
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",  // 81-90
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm",  // 91-100
    "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds",  // 101-110
    "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og",              // 111-118
};

}  // namespace

std::string_view element_symbol(std::int32_t atomic_number) {
    // Checked before the cast below, where 0 would turn into a huge index.
    if (atomic_number < 1 || atomic_number > max_atomic_number) return {};
    return symbols[static_cast<std::size_t>(atomic_number - 1)];
}

std::int32_t atomic_number_of(std::string_view symbol) {
    // The match is exact: "Cl" is found at index 16 and gives 17, a blank-padded "C " gives 0.
    for (std::size_t n = 0; n < symbols.size(); ++n)
        if (symbols[n] == symbol) return static_cast<std::int32_t>(n + 1);
    return 0;
}

}  // namespace ionmbe
