// Pair selection: residues i < j are a pair when some atom of i lies within
// cut2 (inclusive) of some atom of j. Each selected pair's jobs are
// written as soon as it is decided, so they come in lexicographic order.
// The distance of the closest atoms of every pair that comes that near,
// and of the others whose bounding boxes do, is kept for plan.json.
#include <array>
#include <optional>

#include "fragmentation/steps.hpp"

namespace ionmbe {

void select_pairs(variables& v, const residue_contacts& contacts, const fragment_action& selected) {
    v.conn.fill(false);
    v.pair_distance.clear();
    for (std::int32_t i = 1; i < v.nres; ++i)
        for (std::int32_t j = i + 1; j <= v.nres; ++j) {
            const std::optional<double> closest = contacts.closest(i, j, v.cut2);
            if (!closest) continue;
            const bool within = v.cut2 >= *closest;
            v.pair_distance.push_back({i, j, *closest, within});
            if (!within) continue;
            v.conn.set(i, j, true);
            selected(std::array{i, j});
        }
}

}  // namespace ionmbe
