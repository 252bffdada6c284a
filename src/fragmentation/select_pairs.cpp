// Pair selection: residues i < j are a pair when some atom of i lies within
// cut2 (inclusive) of some atom of j. Each selected pair's jobs are
// written as soon as it is decided, so they come in lexicographic order.
// The distance of the closest atoms of every pair that comes that near
// (and of the others whose bounding boxes do) is kept for plan.json.
#include <array>
#include <optional>

#include "fragmentation/steps.hpp"

namespace ionmbe {

void select_pairs(variables& v, const residue_contacts& contacts, const fragment_action& selected) {
    v.conn.fill(false);
    v.pair_distance.clear();
    v.pair_distance.reserve(static_cast<std::size_t>(v.nres) * static_cast<std::size_t>(v.nres > 0 ? v.nres - 1 : 0) /
                            2);
    for (std::int32_t i = 1; i < v.nres; ++i)
        for (std::int32_t j = i + 1; j <= v.nres; ++j) {
            const std::optional<double> closest = contacts.closest(i, j, v.cut2);
            v.pair_distance.push_back({i, j, closest});
            if (!(closest && v.cut2 >= *closest)) continue;
            v.conn.set(i, j, true);
            selected(std::array{i, j});
        }
}

}  // namespace ionmbe
