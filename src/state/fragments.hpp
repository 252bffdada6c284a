#pragma once
// Fragments: their job tags, and the one order in which every step after the
// selection visits them: monomers by ascending index, then selected pairs
// (i, j), then selected triples (i, j, k), in increasing lexicographic order.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "state/variables.hpp"

namespace ionmbe {

// Job tag: "ion" and three digits per residue, joined by "-" (ion003-ion012).
std::string job_tag(std::span<const std::int32_t> residues);
inline std::string job_tag(std::initializer_list<std::int32_t> residues) { return job_tag({residues.begin(), residues.size()}); }

template <class F>
void for_each_monomer(const variables& v, F f) {
    for (int i = 1; i <= v.nres; ++i) f(i);
}

template <class F>
void for_each_pair(const variables& v, F f) {
    for (int i = 1; i <= v.nres - 1; ++i)
        for (int j = i + 1; j <= v.nres; ++j)
            if (v.conn(i, j)) f(i, j);
}

// Residues above the bound of conn3 can be in no triple, so the loops stop
// there instead of looking past the table.
template <class F>
void for_each_triple(const variables& v, F f) {
    const int n = std::min<int>(v.nres, max_triple_residues);
    for (int i = 1; i <= n - 2; ++i)
        for (int j = i + 1; j <= n - 1; ++j)
            for (int k = j + 1; k <= n; ++k)
                if (v.conn3(i, j, k)) f(i, j, k);
}

}  // namespace ionmbe
