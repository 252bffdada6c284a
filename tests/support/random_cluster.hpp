#pragma once
// A random cluster for the exhaustive-scan tests of the selection, and the
// scan itself: every atom of one residue against every atom of the other.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "state/variables.hpp"

namespace ionmbe::testing {

// `natom` atoms spread over `nres` interleaved residues in a cube of side
// `side`; the last atom is of the last residue, so every residue number up to
// `nres` can occur.
inline std::unique_ptr<variables> random_cluster(std::uint32_t seed, int natom, int nres, double side) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(0.0, side);
    std::uniform_int_distribution<int> residue_of(1, nres);
    auto v = std::make_unique<variables>();
    v->natom = natom;
    v->charge.allocate(natom);
    v->coord.allocate(natom);
    for (int m = 1; m <= natom; ++m) {
        v->resnum(m) = m == natom ? nres : residue_of(random);
        for (int axis = 1; axis <= 3; ++axis) v->coord(m, axis) = position(random);
    }
    v->nres = nres;
    return v;
}

// Whether some atom of residue i is within `cut` (inclusive) of some atom of
// residue j.
inline bool touch(const variables& v, int i, int j, double cut) {
    for (int a = 1; a <= v.natom; ++a)
        for (int b = 1; b <= v.natom; ++b) {
            if (v.resnum(a) != i || v.resnum(b) != j) continue;
            const double dx = v.coord(a, 1) - v.coord(b, 1), dy = v.coord(a, 2) - v.coord(b, 2),
                         dz = v.coord(a, 3) - v.coord(b, 3);
            if (cut >= std::sqrt((dx * dx + dy * dy) + dz * dz)) return true;
        }
    return false;
}

}  // namespace ionmbe::testing
