// Fuzz target of the residue count and the coordinate file reader. Byte 0 sets up the state the
// earlier readers leave: natom = 1 + byte % 12, atom a in residue a, and, when
// the byte is 128 or more, the last atom in residue 9999 (too many residues).
// The rest is ionic.inpcrd, read from memory.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    v.natom = 1 + data[0] % 12;
    for (std::int32_t a = 1; a <= v.natom; ++a) v.resnum(a) = a;
    if (data[0] >= 128) v.resnum(v.natom) = 9999;

    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    ionmbe::record_reader in = ionmbe::record_reader::of_bytes(bytes, ionmbe::coordinate_file);
    try {
        v.nres = ionmbe::residue_count(v);
        if (v.nres != v.resnum(v.natom) || v.nres > ionmbe::max_triple_residues)
            ionmbe::fuzz::violated("nres is not the residue number of the last atom, or above 200");
        const ionmbe::table2<double> coord = ionmbe::read_coordinates(in, v.natom);
        if (coord.bound1() != v.natom) ionmbe::fuzz::violated("coordinates not of the atom count");
        for (std::int32_t a = 1; a <= v.natom; ++a)
            for (int axis = 1; axis <= 3; ++axis)
                if (!std::isfinite(coord(a, axis))) ionmbe::fuzz::violated("a coordinate that is not finite");
    } catch (const ionmbe::failure&) {}
    return 0;
}
