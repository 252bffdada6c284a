#include "fragmentation/fragment_withchg.hpp"

#include <string>
#include <utility>
#include <vector>

#include "fragmentation/steps.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

// Each input is read when its reader's turn comes, once, whole: a missing
// one ends the run after the inputs before it were read. The bytes parsed
// are the bytes hashed into the fingerprint.
template <class Read>
auto read_file(const char* name, inputs_read& inputs, const Read& read) {
    const std::string bytes = read_input_file(name);
    inputs.add(name, bytes);
    record_reader in = record_reader::of_bytes(bytes, name);
    return read(in);
}

}  // namespace

void read_inputs(variables& v, inputs_read& read) {
    structure_data pdb = read_file(structure_file, read, read_structure);
    topology_data top = read_file(topology_file, read, [&pdb](record_reader& in) { return read_topology(in, pdb); });
    check_atom_count(pdb.count, top.natom);
    v.natom = top.natom;
    v.atomname = std::move(pdb.atomname);
    v.resnum = std::move(pdb.resnum);
    v.resname = std::move(pdb.resname);
    v.formal_charge = std::move(pdb.formal_charge);
    v.formal_charge_given = std::move(pdb.formal_charge_given);
    v.charge = std::move(top.charge);
    v.element = std::move(top.element);
    v.atomic_numbers_given = top.atomic_numbers_given;
    v.atomic_number = std::move(top.atomic_number);
    v.nres = residue_count(v);
    v.coord = read_file(coordinate_file, read, [&v](record_reader& in) { return read_coordinates(in, v.natom); });
}

namespace {

// Pairs, triples, then tetramers, calling `selected` with each selected
// fragment.
void select_fragments(variables& v, const residue_atoms& atoms, const fragment_action& selected) {
    const residue_contacts contacts(atoms);
    select_pairs(v, contacts, selected);
    select_triples(v, contacts, selected);
    select_tetramers(v, contacts, selected);
}

}  // namespace

// Every input, and the settings, are read and checked before the first job
// file is written. The fingerprint of what was read comes first of the
// outputs: a job file that this run writes never stands beside the
// fingerprint of earlier inputs. plan.json follows the last job file.
residue_atoms fragment_withchg(variables& v, stage1_output output) {
    inputs_read read;
    read_inputs(v, read);
    residue_atoms atoms(v);
    check_elements(v, atoms);
    compute_net_charges(v, atoms);
    check_electron_counts(v, atoms);
    read_settings(v, read);
    v.inputs = std::move(read.names);
    v.fingerprint = read.fingerprint.hex();
    if (output == stage1_output::nothing) {
        select_fragments(v, atoms, [](std::span<const std::int32_t>) {});
        return atoms;
    }

    write_fingerprint(v);
    job_writer jobs(v, atoms);
    write_monomer_jobs(v, jobs);
    select_fragments(v, atoms, [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); });
    write_plan(v, atoms);
    return atoms;
}

}  // namespace ionmbe
