// Fuzz target of the topology reader: the input is ionic.prmtop, read from
// memory, after a structure file without atoms.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ionmbe::structure_data no_atoms;  // made once: its tables are large
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ionmbe::record_reader in = ionmbe::record_reader::of_bytes(bytes, ionmbe::topology_file);
    try {
        const ionmbe::topology_data top = ionmbe::read_topology(in, no_atoms);
        if (top.natom < 1 || top.natom > ionmbe::max_atoms || top.charge.bound() != top.natom)
            ionmbe::fuzz::violated("an atom count outside 1 to 9999, or charges not of its size");
        for (std::int32_t a = 1; a <= top.natom; ++a)
            if (!std::isfinite(top.charge(a))) ionmbe::fuzz::violated("a charge that is not a finite number");
    } catch (const ionmbe::failure&) {}
    return 0;
}
