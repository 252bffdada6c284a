/*
 * Builds the tag residue by residue, with a hyphen before all but the first; no residues give an
 * empty string.
 */
#include "textio/job_tag.hpp"

#include "textio/write.hpp"

namespace ionmbe {

std::string job_tag(std::span<const std::int32_t> residues) {
    std::string tag;
    for (std::int32_t r : residues) {
        if (!tag.empty()) tag += '-';
        tag += "ion";
        put_integer(tag, r, 3, 3);  // I3.3: three digits, zero-padded
    }
    return tag;
}

}  // namespace ionmbe
