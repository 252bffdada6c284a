#include "state/residue_atoms.hpp"

namespace ionmbe {

template <class Chosen>
residue_atoms::lists::lists(const variables& v, Chosen chosen)
    : nres(v.nres < 0 ? 0 : v.nres), start(static_cast<std::size_t>(nres) + 1, 0) {
    // Counting pass, then a placing pass in ascending atom index. Atoms
    // numbered above nres belong to no fragment and are left out.
    auto residue_of = [&](std::int32_t m) {
        const std::int32_t r = v.resnum(m);
        return r >= 1 && r <= nres && chosen(m) ? r : 0;
    };
    for (std::int32_t m = 1; m <= v.natom; ++m)
        if (std::int32_t r = residue_of(m)) ++start[static_cast<std::size_t>(r)];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    atom.resize(start.back());
    xyz.resize(start.back());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::int32_t m = 1; m <= v.natom; ++m) {
        const std::int32_t r = residue_of(m);
        if (r == 0) continue;
        std::size_t at = next[static_cast<std::size_t>(r - 1)]++;
        atom[at] = m;
        xyz[at] = {v.coord(m, 1), v.coord(m, 2), v.coord(m, 3)};
    }
}

residue_atoms::residue_atoms(const variables& v)
    : all_(v, [](std::int32_t) { return true; }), nuclei_(v, [&v](std::int32_t m) { return !v.is_extra_point(m); }) {}

}  // namespace ionmbe
