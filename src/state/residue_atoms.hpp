#pragma once
// The atoms of every residue 1 to nres, in ascending atom index, with their
// coordinates side by side. Built once per run, by stage 1 after the
// readers, and handed to stage 2: the selection, the job writer, the output
// reader and the double-counting sum visit a residue's atoms without
// scanning all atoms.
//
// Each residue has two lists: all its atoms, every one a point charge of the
// jobs of other fragments and of the double-counting sum; and its nuclei,
// the atoms with an element (all but its extra points), which are the atoms
// of its own jobs and whose distances decide the selection.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "state/variables.hpp"

namespace ionmbe {

using point = std::array<double, 3>;

class residue_atoms {
public:
    explicit residue_atoms(const variables& v);
    std::int32_t nres() const { return all_.nres; }
    std::span<const std::int32_t> atoms(std::int32_t r) const { return all_.atoms(r); }
    std::span<const point> coords(std::int32_t r) const { return all_.coords(r); }
    std::span<const std::int32_t> nuclei(std::int32_t r) const { return nuclei_.atoms(r); }
    std::span<const point> nucleus_coords(std::int32_t r) const { return nuclei_.coords(r); }

private:
    // The chosen atoms of every residue, in ascending atom index.
    struct lists {
        template <class Chosen>
        lists(const variables& v, Chosen chosen);
        std::span<const std::int32_t> atoms(std::int32_t r) const { return {atom.data() + first(r), count(r)}; }
        std::span<const point> coords(std::int32_t r) const { return {xyz.data() + first(r), count(r)}; }
        std::size_t index(std::int32_t r) const { return checked("residue_atoms", 1, r, nres); }
        std::size_t first(std::int32_t r) const { return start[index(r)]; }
        std::size_t count(std::int32_t r) const { return start[index(r) + 1] - start[index(r)]; }

        std::int32_t nres;
        std::vector<std::size_t> start;  // residue r owns entries start[r-1] .. start[r]-1
        std::vector<std::int32_t> atom;
        std::vector<point> xyz;
    };
    lists all_, nuclei_;
};

}  // namespace ionmbe
