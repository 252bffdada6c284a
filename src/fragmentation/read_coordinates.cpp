// Coordinate file reader: the Cartesian coordinates of every atom from
// ionic.inpcrd, six values per record.
#include <vector>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

table2<double> read_coordinates(record_reader& in, std::int32_t natom) {
    const layout coordinate_form = layout::parse("(6F12.7)");
    table2<double> coord{"coord", 0, 3};
    coord.allocate(natom);
    skip_record(in, "the title line");
    skip_record(in, "the line of the atom count");  // not compared with natom
    std::vector<target> xyz;
    xyz.reserve(3 * static_cast<std::size_t>(natom));
    for (std::int32_t a = 1; a <= natom; ++a)
        for (int axis = 1; axis <= 3; ++axis) xyz.emplace_back(&coord(a, axis));
    // Target n is axis n % 3 of atom n / 3 + 1.
    auto name = [](std::size_t n) { return diagnostic("the ", "xyz"[n % 3], " coordinate of atom ", n / 3 + 1); };
    read_record(in, coordinate_form, xyz, name);
    return coord;
}

}  // namespace ionmbe
