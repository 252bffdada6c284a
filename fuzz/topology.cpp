// Fuzz target of the topology reader: the input is ionic.prmtop.
#include <cmath>
#include <cstdint>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ionmbe::fuzz::in_scratch here;
    ionmbe::fuzz::put_file(ionmbe::topology_file, data, size);
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    try {
        ionmbe::read_topology(v);
        if (v.natom < 1 || v.natom > ionmbe::max_atoms || v.charge.bound() != v.natom || v.coord.bound1() != v.natom)
            ionmbe::fuzz::violated("an atom count outside 1 to 9999, or arrays not of its size");
        for (std::int32_t a = 1; a <= v.natom; ++a)
            if (!std::isfinite(v.charge(a))) ionmbe::fuzz::violated("a charge that is not a finite number");
    } catch (const ionmbe::failure&) {}
    return 0;
}
