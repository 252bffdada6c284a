// Fuzz target of the residue count and the coordinate file reader. Byte 0 sets up the state the
// earlier readers leave: natom = 1 + byte % 12, atom a in residue a, and, when
// the byte is 128 or more, the last atom in residue 9999 (too many residues).
// The rest is ionic.inpcrd.
#include <cmath>
#include <cstdint>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    v.natom = 1 + data[0] % 12;
    v.charge.allocate(v.natom);
    v.coord.allocate(v.natom);
    for (std::int32_t a = 1; a <= v.natom; ++a) v.resnum(a) = a;
    if (data[0] >= 128) v.resnum(v.natom) = 9999;

    ionmbe::fuzz::in_scratch here;
    ionmbe::fuzz::put_file(ionmbe::coordinate_file, data + 1, size - 1);
    try {
        v.nres = ionmbe::residue_count(v);
        if (v.nres != v.resnum(v.natom) || v.nres > ionmbe::max_triple_residues)
            ionmbe::fuzz::violated("nres is not the residue number of the last atom, or above 200");
        ionmbe::read_coordinates(v);
        for (std::int32_t a = 1; a <= v.natom; ++a)
            for (int axis = 1; axis <= 3; ++axis)
                if (!std::isfinite(v.coord(a, axis))) ionmbe::fuzz::violated("a coordinate that is not finite");
    } catch (const ionmbe::failure&) {}
    return 0;
}
