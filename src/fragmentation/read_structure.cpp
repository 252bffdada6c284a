// Structure file reader: the atom name, residue number, residue name and
// formal charge of every ATOM record of ionic_min.pdb. Every other record is
// passed over.
#include <optional>
#include <string>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

// Atoms are numbered from 1 in the order of their ATOM records; the serial number in the record is
// not read. Residue names are stored by residue number, so each atom of a residue writes the same
// entry again and the last one stays.
structure_data read_structure(record_reader& in) {
    const layout name_form = layout::parse("(12X,A4)");
    const layout number_form = layout::parse("(22X,I4)");
    const layout residue_form = layout::parse("(17X,A3)");

    structure_data pdb;
    structure_counts& count = pdb.count;
    text<80> fline;
    while (scan_line(in, fline.c) == 0) {
        std::string_view line = fline.view();
        if (line.starts_with("HETATM")) ++count.hetatm;
        if (!line.starts_with("ATOM")) continue;
        // Tested before the count goes up, so the atom index never passes max_atoms.
        if (count.atom == max_atoms)
            throw failure(where(in.name(), in.line()), "expected at most ", max_atoms, " ATOM records, found more");
        std::int32_t i = ++count.atom;
        pdb.record_line(i) = static_cast<std::int32_t>(in.line());
        read_internal(line, name_form, {std::span<char>(pdb.atomname(i).c)}, {in.name(), in.line(), "an atom name"});
        read_internal(line, number_form, {&pdb.resnum(i)}, {in.name(), in.line(), "a residue number"});
        std::int32_t r = pdb.resnum(i);
        // Must come before the residue name is read, because r is the index it is stored under.
        if (r < 1 || r > max_atoms)
            throw failure(in.name(), ", line ", in.line(), ", columns 23-26: expected a residue number from 1 to ",
                          max_atoms, ", found ", r);
        read_internal(line, residue_form, {std::span<char>(pdb.resname(r).c)},
                      {in.name(), in.line(), "a residue name"});
        // The flag keeps a stated charge of 0 apart from none stated: compute_net_charges turns to
        // the topology charges only when no atom of the residue has it set.
        if (const std::optional<std::int32_t> formal = read_formal_charge(line, {in.name(), in.line()})) {
            pdb.formal_charge(i) = *formal;
            pdb.formal_charge_given.set(i, true);
        }
    }
    return pdb;
}

// Takes the last atom's residue number, not a count of distinct ones: if that atom is in residue
// 12 and no atom carries 5, the result is still 12 and residue 5 has no atoms. Needs natom and
// resnum already filled.
std::int32_t residue_count(const variables& v) {
    const std::int32_t nres = v.resnum(v.natom);
    // Refused before any job is written: the triple tables hold 200 residues.
    if (nres > max_triple_residues)
        throw failure(structure_file, ": expected at most ", max_triple_residues,
                      " residues (the limit of the three-body tables), found ", nres,
                      " (the residue number of the last atom)");
    return nres;
}

// HETATM records never decide the outcome, they only help explain a mismatch: 10 ATOM and 2 HETATM
// records pass for natom 10, but fail for 12 with the HETATM count in the message.
void check_atom_count(const structure_counts& pdb, std::int32_t natom) {
    if (pdb.atom == natom) return;
    std::string hetatm;
    if (pdb.hetatm == 1) hetatm = " (and 1 HETATM record, which is not an atom of the system)";
    if (pdb.hetatm > 1)
        hetatm = diagnostic(" (and ", pdb.hetatm, " HETATM records, which are not atoms of the system)");
    throw failure(structure_file, ": expected one ATOM record per atom of ", topology_file, ", ", natom,
                  " ATOM records, found ", pdb.atom, hetatm);
}

}  // namespace ionmbe
