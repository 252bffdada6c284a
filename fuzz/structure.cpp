// Fuzz target of the structure file reader: the input is ionic_min.pdb.
#include <cstdint>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ionmbe::fuzz::in_scratch here;
    ionmbe::fuzz::put_file(ionmbe::structure_file, data, size);
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    try {
        ionmbe::structure_counts count = ionmbe::read_structure(v);
        for (std::int32_t a = 1; a <= count.atom; ++a)
            if (v.resnum(a) < 1 || v.resnum(a) > ionmbe::max_atoms)
                ionmbe::fuzz::violated("a residue number outside 1 to 9999 was accepted");
    } catch (const ionmbe::failure&) {}
    return 0;
}
