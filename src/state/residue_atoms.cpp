#include "state/residue_atoms.hpp"

namespace ionmbe {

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
}

}  // namespace ionmbe
