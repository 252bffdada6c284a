// Coordinate file reader: the Cartesian coordinates of every atom from
// ionic.inpcrd, six values per record.
#include <vector>

#include "fragmentation/steps.hpp"
#include "textio/read.hpp"

namespace ionmbe {

void read_coordinates(variables& v) {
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
