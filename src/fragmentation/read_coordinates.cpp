// Coordinate file reader: the residue count, then the Cartesian
// coordinates of every atom from ionic.inpcrd, six values per record.
#include <string>
#include <vector>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

void read_coordinates(variables& v) {
    v.nres = v.resnum(v.natom);
    // Refused before any job is written: the triple tables hold 200 residues.
    if (v.nres > max_triple_residues)
        throw failure(std::string(structure_file) + ": expected at most " + std::to_string(max_triple_residues) +
                      " residues (the limit of the three-body tables), found " + std::to_string(v.nres) +
                      " (the residue number of the last atom)");

    const layout coordinate_form = layout::parse("(6F12.7)");
    record_reader in(coordinate_file);
    skip_record(in);  // title
    skip_record(in);  // atom count, not compared with natom
    std::vector<target> xyz;
    xyz.reserve(3 * static_cast<std::size_t>(v.natom));
    for (std::int32_t a = 1; a <= v.natom; ++a)
        for (int axis = 1; axis <= 3; ++axis) xyz.emplace_back(&v.coord(a, axis));
    read_record(in, coordinate_form, xyz);
}

}  // namespace ionmbe
