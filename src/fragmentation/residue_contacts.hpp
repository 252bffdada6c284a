#pragma once
// The distance test of the pair and triple selection, on the residue atom
// lists: whether two residues come within a cut-off of each other. Only
// nuclei count: an extra point is a charge, not an atom of the fragment.
#include <cstdint>
#include <optional>
#include <vector>

#include "state/residue_atoms.hpp"

namespace ionmbe {

class residue_contacts {
public:
    explicit residue_contacts(const residue_atoms& atoms);

    // True when some nucleus of residue a lies within `cut` of some nucleus of
    // residue b: cut >= sqrt((dx*dx + dy*dy) + dz*dz), differences taken
    // nucleus of a minus nucleus of b. A distance that is not a number never counts.
    bool within(std::int32_t a, std::int32_t b, double cut) const;
    // The distance of the closest nuclei of residues a and b (the least
    // that is a number), measured over every pair of nuclei when their
    // bounding boxes come within `cut`; nothing when the boxes lie farther
    // apart (then no nucleus of a is within `cut` of one of b) or no
    // distance is a number. within(a, b, cut) holds exactly when this is a
    // distance of at most `cut`.
    std::optional<double> closest(std::int32_t a, std::int32_t b, double cut) const;

private:
    bool boxes_within(std::int32_t a, std::int32_t b, double cut) const;
    struct box {
        point low, high;  // over the coordinates that are numbers
    };
    const box& box_of(std::int32_t r) const { return boxes_[checked("residue_contacts", 1, r, atoms_.nres())]; }

    const residue_atoms& atoms_;
    std::vector<box> boxes_;  // residue r at r - 1
};

}  // namespace ionmbe
