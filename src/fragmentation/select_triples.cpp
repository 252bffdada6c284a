// Triple selection, by rule3. Numbered: residues i < j < k are a triple
// when (i, j) is a selected pair and k lies within cut3 (inclusive) of both
// i and j. Any: when one of the three lies within cut3 of both others and
// those two are a selected pair. Either way (i, j) is a selected pair, since
// cut3 <= cut2. Each selected triple's jobs are written as soon as it is
// decided, in lexicographic order.
#include <array>
#include <bitset>
#include <vector>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"

namespace ionmbe {

void select_triples(variables& v, const residue_contacts& contacts, const fragment_action& selected) {
    if (v.nres > max_triple_residues)
        throw failure("triple selection: ", v.nres, " residues, more than the ", max_triple_residues,
                      " the three-body tables hold");
    // near[a][b], a < b: some atom of a within cut3 of some atom of b. Since
    // cut3 <= cut2 and both use one distance, only selected pairs can be near.
    if (!(v.cut3 <= v.cut2)) throw failure("triple selection: cut3 above cut2, beyond the selected pairs it tests");
    v.conn3.fill(false);
    if (v.nres < 3) return;

    std::vector<std::bitset<max_triple_residues + 1>> near(static_cast<std::size_t>(v.nres) + 1);
    for (std::int32_t a = 1; a < v.nres; ++a)
        for (std::int32_t b = a + 1; b <= v.nres; ++b)
            if (v.conn(a, b) && contacts.within(a, b, v.cut3))
                near[static_cast<std::size_t>(a)].set(static_cast<std::size_t>(b));

    const bool any = v.rule3 == triple_rule::any;
    for (std::int32_t i = 1; i <= v.nres - 2; ++i)
        for (std::int32_t j = i + 1; j <= v.nres - 1; ++j) {
            if (!v.conn(i, j)) continue;
            const auto& near_i = near[static_cast<std::size_t>(i)];
            const auto& near_j = near[static_cast<std::size_t>(j)];
            const bool near_ij = near_i[static_cast<std::size_t>(j)];
            for (std::int32_t k = j + 1; k <= v.nres; ++k) {
                const bool near_ik = near_i[static_cast<std::size_t>(k)];
                const bool near_jk = near_j[static_cast<std::size_t>(k)];
                // k near both; else i near j and k, j and k a pair; else j
                // near i and k, i and k a pair.
                const bool taken = (near_ik && near_jk) ||
                                   (any && near_ij && ((near_ik && v.conn(j, k)) || (near_jk && v.conn(i, k))));
                if (!taken) continue;
                v.conn3.set(i, j, k, true);
                selected(std::array{i, j, k});
            }
        }
}

}  // namespace ionmbe
