/*
 * Builds a job's file name stem from its residue numbers, joined by hyphens: {3, 12} gives
 * ion003-ion012.
 */
#include "energy_cal/fragments.hpp"

#include "textio/write.hpp"

namespace ionmbe {

std::string job_tag(std::initializer_list<int> residues) {
    std::string tag;
    for (int r : residues) {
        if (!tag.empty()) tag += '-';
        tag += "ion";
        put_integer(tag, r, 3, 3);  // I3.3: three digits, zero-padded
    }
    return tag;
}

}  // namespace ionmbe
