#pragma once
// The atoms of every residue 1 to nres, in ascending atom index, with their
// coordinates side by side. Built once per run, by stage 1 after the
// readers, and handed to stage 2: the selection, the job writer, the output
// reader and the double-counting sum visit a residue's atoms without
// scanning all atoms.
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
    std::int32_t nres() const { return nres_; }
    std::span<const std::int32_t> atoms(std::int32_t r) const { return {atom_.data() + first(r), count(r)}; }
    std::span<const point> coords(std::int32_t r) const { return {xyz_.data() + first(r), count(r)}; }

private:
    std::size_t index(std::int32_t r) const { return checked("residue_atoms", 1, r, nres_); }
    std::size_t first(std::int32_t r) const { return start_[index(r)]; }
    std::size_t count(std::int32_t r) const { return start_[index(r) + 1] - start_[index(r)]; }

    std::int32_t nres_;
    std::vector<std::size_t> start_;  // residue r owns entries start_[r-1] .. start_[r]-1
    std::vector<std::int32_t> atom_;
    std::vector<point> xyz_;
};

}  // namespace ionmbe
