// Topology file reader: the atom count (POINTERS), the charges (CHARGE) and,
// when the file has them, the atomic numbers (ATOMIC_NUMBER) of ionic.prmtop.
// The charges are stored multiplied by charge_factor (18.2223) and are
// divided back into elementary charges here. Each atom's element is the
// symbol of its atomic number; a topology without atomic numbers (older than
// AMBER's 2006 layout) leaves the second character of the atom name, as read
// from the structure file before. An atomic number of 0 marks an extra point
// (a virtual site of the water model), which has no element.
#include <optional>
#include <string>
#include <vector>

#include "fragmentation/described.hpp"
#include "fragmentation/steps.hpp"
#include "state/elements.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

// The values of the ATOMIC_NUMBER section and where each came from.
struct atomic_numbers {
    std::vector<std::int32_t> values;
    long flag_line = 0;
    long first_line = 0;  // of the first data record
    int per_record = 0;   // values per data record
};

// The layout of a section's format line, such as %FORMAT(10I8): integer
// fields only.
layout integer_format(record_reader& in, const char* section) {
    const std::string_view rec = in.require(diagnostic("the %FORMAT line of %FLAG ", section));
    const std::string fault = diagnostic(where(in.name(), in.line()),
                                         "expected a format line of integer fields such as %FORMAT(10I8) after %FLAG ",
                                         section, ", found '", rec, "'");
    const std::string_view text = trimmed(rec);
    if (!text.starts_with("%FORMAT(")) throw failure(fault);
    layout form;
    try {
        form = layout::parse(text.substr(7));
    } catch (const failure&) {
        throw failure(fault);
    }
    for (const descriptor& d : form.items)
        if (d.takes_item() && d.kind != descriptor::I) throw failure(fault);
    if (form.data_descriptors == 0) throw failure(fault);
    return form;
}

atomic_numbers read_atomic_numbers(record_reader& in, std::int32_t natom) {
    atomic_numbers numbers;
    numbers.flag_line = in.line();
    const layout form = integer_format(in, "ATOMIC_NUMBER");
    numbers.first_line = in.line() + 1;
    numbers.per_record = form.data_descriptors;
    numbers.values.assign(static_cast<std::size_t>(natom), 0);
    std::vector<target> targets(numbers.values.size());
    // A blank field is refused: it would read as 0, an extra point.
    for (std::size_t a = 0; a < targets.size(); ++a) targets[a] = nonblank_integer{&numbers.values[a]};
    read_record(in, form, targets, [](std::size_t n) { return diagnostic("the atomic number of atom ", n + 1); });
    return numbers;
}

void elements_from_numbers(topology_data& top, const structure_data& pdb, const atomic_numbers& numbers,
                           const std::string& file) {
    if (numbers.values.size() != static_cast<std::size_t>(top.natom))
        throw failure(where(file, numbers.flag_line),
                      "expected %FLAG ATOMIC_NUMBER after the %FLAG POINTERS section that counts its ", top.natom,
                      " atoms, found it before");
    top.atomic_numbers_given = true;
    for (std::int32_t a = 1; a <= top.natom; ++a) {
        const std::int32_t z = numbers.values[static_cast<std::size_t>(a - 1)];
        top.atomic_number(a) = z;
        if (z == 0) {  // an extra point: a point charge only, never an atom of a job
            top.element(a) = {' ', ' '};
            continue;
        }
        const std::string_view symbol = element_symbol(z);
        if (symbol.empty())
            throw failure(where(file, numbers.first_line + (a - 1) / numbers.per_record), atom_described(pdb, a),
                          ": expected an atomic number from 0 (an extra point) to ", max_atomic_number, ", found ", z);
        top.element(a) = {symbol[0], symbol.size() > 1 ? symbol[1] : ' '};
    }
}

// Column 14 of the atom name, the second character, stands for the element:
// a one-letter symbol (within the basis set), or a blank, kept as it is. Any
// other character would be written into every job of the atom as its
// element, so it is refused. An atom without an ATOM record is left to the
// check of the atom count.
void elements_from_names(topology_data& top, const structure_data& pdb) {
    for (std::int32_t a = 1; a <= top.natom; ++a) {
        const char c = pdb.atomname(a)[1];
        top.element(a) = {c, ' '};
        if (c == ' ' || a > pdb.count.atom) continue;
        const std::int32_t z = atomic_number_of(std::string_view(&c, 1));
        const std::string place = diagnostic(structure_file, ", line ", pdb.record_line(a),
                                             ", columns 13-16: ", atom_described(pdb, a), ": ");
        if (z == 0)
            throw failure(place, "expected an atom name whose second character is the symbol of an element, since ",
                          topology_file, " has no %FLAG ATOMIC_NUMBER, found '", pdb.atomname(a).view(), "'");
        if (z > max_basis_atomic_number)
            throw failure(place, "its name '", pdb.atomname(a).view(), "' makes it ", element_symbol(z),
                          " (atomic number ", z, ", as ", topology_file,
                          " has no %FLAG ATOMIC_NUMBER): the basis set 6-31G* of the jobs ends at Kr (",
                          max_basis_atomic_number, "), so every job with this atom would fail");
    }
}

}  // namespace

topology_data read_topology(record_reader& in, const structure_data& pdb) {
    const layout pointers_form = layout::parse("(2I8)");
    const layout charge_form = layout::parse("(5E16.8)");

    topology_data top;
    bool pointers = false;
    std::optional<atomic_numbers> numbers;
    text<80> fline;
    while (scan_line(in, fline.c) == 0) {
        std::string_view line = fline.view();
        if (line.starts_with("%FLAG POINTERS")) {
            skip_record(in, "the %FORMAT line of %FLAG POINTERS");
            std::int32_t ntypes = 0;
            auto name = [](std::size_t n) { return n == 0 ? "an atom count" : "a number of atom types"; };
            read_record(in, pointers_form, {&top.natom, &ntypes}, name);
            if (top.natom < 1 || top.natom > max_atoms)
                throw failure(in.name(), ", line ", in.line(), ", columns 1-8: expected an atom count from 1 to ",
                              max_atoms, ", found ", top.natom);
            top.charge.allocate(top.natom);
            pointers = true;
        }
        if (line.starts_with("%FLAG CHARGE")) {
            skip_record(in, "the %FORMAT line of %FLAG CHARGE");
            std::vector<target> charges;
            charges.reserve(static_cast<std::size_t>(top.natom));
            for (std::int32_t a = 1; a <= top.natom; ++a) charges.emplace_back(&top.charge(a));
            read_record(in, charge_form, charges,
                        [](std::size_t n) { return diagnostic("the charge of atom ", n + 1); });
        }
        if (line.starts_with("%FLAG ATOMIC_NUMBER")) numbers = read_atomic_numbers(in, top.natom);
    }
    if (!pointers) throw failure(in.name(), ": expected a %FLAG POINTERS section, found none");
    for (std::int32_t a = 1; a <= top.natom; ++a) top.charge(a) = top.charge(a) / charge_factor;
    if (numbers) elements_from_numbers(top, pdb, *numbers, in.name());
    else elements_from_names(top, pdb);
    return top;
}

}  // namespace ionmbe
