#pragma once
// Job tag: the name stem of the files of one fragment, "ion" and three
// digits per residue index, joined by "-" (ion007, ion003-ion012).
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace ionmbe {

std::string job_tag(std::span<const std::int32_t> residues);
inline std::string job_tag(std::initializer_list<std::int32_t> residues) {
    return job_tag({residues.begin(), residues.size()});
}

}  // namespace ionmbe
