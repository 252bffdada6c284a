#include "fragmentation/residue_contacts.hpp"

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

residue_contacts::residue_contacts(const residue_atoms& atoms) : atoms_(atoms) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    boxes_.assign(static_cast<std::size_t>(atoms.nres()), {{inf, inf, inf}, {-inf, -inf, -inf}});
    for (std::int32_t r = 1; r <= atoms.nres(); ++r) {
        box& b = boxes_[static_cast<std::size_t>(r - 1)];
        for (const point& p : atoms.nucleus_coords(r))
            for (int axis = 0; axis < 3; ++axis) {
                if (p[axis] < b.low[axis]) b.low[axis] = p[axis];  // comparisons pass over NaN
                if (p[axis] > b.high[axis]) b.high[axis] = p[axis];
            }
    }
}

// The gap between the two bounding boxes bounds every nucleus-nucleus
// distance from below even as computed: rounding, squaring, adding and the
// square root are all monotone. A gap beyond the cut-off settles the answer.
bool residue_contacts::boxes_within(std::int32_t a, std::int32_t b, double cut) const {
    const box& box_a = box_of(a);
    const box& box_b = box_of(b);
    double gap[3];
    for (int axis = 0; axis < 3; ++axis) {
        double above = box_b.low[axis] - box_a.high[axis];
        double below = box_a.low[axis] - box_b.high[axis];
        gap[axis] = above > 0.0 ? above : below > 0.0 ? below : 0.0;
    }
    return cut >= distance(gap[0], gap[1], gap[2]);
}

bool residue_contacts::within(std::int32_t a, std::int32_t b, double cut) const {
    if (!boxes_within(a, b, cut)) return false;
    for (const point& p : atoms_.nucleus_coords(a))
        for (const point& q : atoms_.nucleus_coords(b))
            if (cut >= distance(p[0] - q[0], p[1] - q[1], p[2] - q[2])) return true;
    return false;
}

std::optional<double> residue_contacts::closest(std::int32_t a, std::int32_t b, double cut) const {
    if (!boxes_within(a, b, cut)) return std::nullopt;
    constexpr double inf = std::numeric_limits<double>::infinity();
    double least = inf;
    for (const point& p : atoms_.nucleus_coords(a))
        for (const point& q : atoms_.nucleus_coords(b)) {
            const double d = distance(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
            if (d < least) least = d;  // passes over NaN
        }
    if (least == inf) return std::nullopt;
    return least;
}

}  // namespace ionmbe
