// Topology file reader: the atom count (POINTERS) and the charges (CHARGE)
// of ionic.prmtop. The charges are stored multiplied by 18.2223 and are
// divided back into elementary charges here.
#include <string>
#include <vector>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

// 18.2223 as a single-precision number, that is 18.222299575805664.
constexpr double charge_factor = static_cast<double>(18.2223f);

}  // namespace

void read_topology(variables& v) {
    const layout pointers_form = layout::parse("(2I8)");
    const layout charge_form = layout::parse("(5E16.8)");

    record_reader in(topology_file);
    bool pointers = false;
    while ((v.ist = scan_line(in, v.fline.c)) == 0) {
        std::string_view line = v.fline.view();
        if (line.starts_with("%FLAG POINTERS")) {
            skip_record(in);  // the format line
            std::int32_t ntypes = 0;
            read_record(in, pointers_form, {&v.natom, &ntypes});
            if (v.natom < 1 || v.natom > max_atoms)
                throw failure(where(in.name(), in.line()) + "expected an atom count from 1 to " +
                              std::to_string(max_atoms) + ", found " + std::to_string(v.natom));
            v.charge.allocate(v.natom);
            v.coord.allocate(v.natom);
            pointers = true;
        }
        if (line.starts_with("%FLAG CHARGE")) {
            skip_record(in);  // the format line
            std::vector<target> charges;
            charges.reserve(static_cast<std::size_t>(v.natom));
            for (std::int32_t a = 1; a <= v.natom; ++a) charges.emplace_back(&v.charge(a));
            read_record(in, charge_form, charges);
        }
    }
    if (!pointers) throw failure(in.name() + ": expected a %FLAG POINTERS section, found none");
    for (std::int32_t a = 1; a <= v.natom; ++a) v.charge(a) = v.charge(a) / charge_factor;
}

}  // namespace ionmbe
