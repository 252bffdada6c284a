#include "fragmentation/fragment_withchg.hpp"

#include <string>
#include <utility>
#include <vector>

#include "fragmentation/steps.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

// Each input is opened when its reader's turn comes, and closed when it has
// been read: a missing one ends the run after the inputs before it were read.
template <class Read>
auto read_file(const char* name, const Read& read) {
    record_reader in(name);
    return read(in);
}

}  // namespace

void read_inputs(variables& v) {
    structure_data pdb = read_file(structure_file, read_structure);
    topology_data top = read_file(topology_file, [&pdb](record_reader& in) { return read_topology(in, pdb); });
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
    v.coord = read_file(coordinate_file, [&v](record_reader& in) { return read_coordinates(in, v.natom); });
}

// Every input, and the settings, are read and checked before the first job
// file is written. The fingerprint of what was read is taken, and the
// earlier job set's seal removed, before the first job file: a job file that
// this run writes never stands beside the fingerprint of earlier inputs.
residue_atoms fragment_withchg(variables& v) {
    read_inputs(v);
    residue_atoms atoms(v);
    check_elements(v, atoms);
    compute_net_charges(v, atoms);
    check_electron_counts(v, atoms);
    std::vector<std::string> inputs = {structure_file, topology_file, coordinate_file};
    if (read_settings(v)) inputs.push_back(settings_file);
    take_fingerprint(v, inputs);

    job_writer jobs(v, atoms);
    write_monomer_jobs(v, jobs);

    const residue_contacts contacts(atoms);
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    select_pairs(v, contacts, write_jobs);
    select_triples(v, contacts, write_jobs);
    return atoms;
}

}  // namespace ionmbe
