#pragma once
// The one order in which every step after the selection visits the
// fragments: monomers by ascending index, then selected pairs (i, j), then
// selected triples (i, j, k), then selected tetramers (i, j, k, l), in
// increasing lexicographic order.
#include "state/variables.hpp"

namespace ionmbe {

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

// Stage 1 refuses more residues than conn3 holds; the lookups are checked.
template <class F>
void for_each_triple(const variables& v, F f) {
    for (int i = 1; i <= v.nres - 2; ++i)
        for (int j = i + 1; j <= v.nres - 1; ++j)
            for (int k = j + 1; k <= v.nres; ++k)
                if (v.conn3(i, j, k)) f(i, j, k);
}

// conn4 is kept in lexicographic order.
template <class F>
void for_each_tetramer(const variables& v, F f) {
    for (const auto& [i, j, k, l] : v.conn4) f(i, j, k, l);
}

}  // namespace ionmbe
