// Pair selection: residues i < j are a pair when some atom of i lies within
// cut2 (inclusive) of some atom of j. Each selected pair's jobs are
// written as soon as it is decided, so they come in lexicographic order.
#include <array>

#include "fragmentation/steps.hpp"

namespace ionmbe {

void select_pairs(variables& v, const residue_contacts& contacts, const fragment_action& selected) {
    v.conn.fill(false);
    for (std::int32_t i = 1; i < v.nres; ++i)
        for (std::int32_t j = i + 1; j <= v.nres; ++j) {
            if (!contacts.within(i, j, v.cut2)) continue;
            v.conn.set(i, j, true);
            selected(std::array{i, j});
        }
}

}  // namespace ionmbe
