#include "state/residue_atoms.hpp"

#include <cmath>
#include <limits>

namespace ionmbe {

namespace {

// The same distance as for two atoms; kept in separate statements so that
// no compiler fuses a multiply and an add.
double distance(double dx, double dy, double dz) {
    double xx = dx * dx;
    double yy = dy * dy;
    double zz = dz * dz;
    double sum = xx + yy;
    sum = sum + zz;
    return std::sqrt(sum);
}

}  // namespace

residue_atoms::residue_atoms(const variables& v)
    : nres_(v.nres < 0 ? 0 : v.nres), start_(static_cast<std::size_t>(nres_) + 1, 0) {
    // Counting pass, then a placing pass in ascending atom index. Atoms
    // numbered above nres belong to no fragment and are left out.
    for (std::int32_t m = 1; m <= v.natom; ++m)
        if (std::int32_t r = v.resnum(m); r >= 1 && r <= nres_) ++start_[static_cast<std::size_t>(r)];
    for (std::size_t r = 1; r < start_.size(); ++r) start_[r] += start_[r - 1];
    atom_.resize(start_.back());
    xyz_.resize(start_.back());
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::int32_t m = 1; m <= v.natom; ++m) {
        std::int32_t r = v.resnum(m);
        if (r < 1 || r > nres_) continue;
        std::size_t at = next[static_cast<std::size_t>(r - 1)]++;
        atom_[at] = m;
        xyz_[at] = {v.coord(m, 1), v.coord(m, 2), v.coord(m, 3)};
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    low_.assign(static_cast<std::size_t>(nres_), {inf, inf, inf});
    high_.assign(static_cast<std::size_t>(nres_), {-inf, -inf, -inf});
    for (std::int32_t r = 1; r <= nres_; ++r) {
        point& lo = low_[index(r)];
        point& hi = high_[index(r)];
        for (const point& p : coords(r))
            for (int axis = 0; axis < 3; ++axis) {
                if (p[axis] < lo[axis]) lo[axis] = p[axis];  // comparisons pass over NaN
                if (p[axis] > hi[axis]) hi[axis] = p[axis];
            }
    }
}

bool residue_atoms::within(std::int32_t a, std::int32_t b, double cut) const {
    // The gap between the two bounding boxes bounds every atom-atom distance
    // from below even as computed: rounding, squaring, adding and the square
    // root are all monotone. A gap beyond the cut-off settles the answer.
    const point& alo = low_[index(a)];
    const point& ahi = high_[index(a)];
    const point& blo = low_[index(b)];
    const point& bhi = high_[index(b)];
    double gap[3];
    for (int axis = 0; axis < 3; ++axis) {
        double above = blo[axis] - ahi[axis];
        double below = alo[axis] - bhi[axis];
        gap[axis] = above > 0.0 ? above : below > 0.0 ? below : 0.0;
    }
    if (!(cut >= distance(gap[0], gap[1], gap[2]))) return false;

    for (const point& p : coords(a))
        for (const point& q : coords(b))
            if (cut >= distance(p[0] - q[0], p[1] - q[1], p[2] - q[2])) return true;
    return false;
}

}  // namespace ionmbe
