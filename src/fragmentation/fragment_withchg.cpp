#include "fragmentation/fragment_withchg.hpp"

#include "fragmentation/steps.hpp"

namespace ionmbe {

// Every input is read and checked before the first job file is written.
void fragment_withchg(variables& v) {
    structure_counts pdb = read_structure(v);
    read_topology(v);
    check_atom_count(v, pdb);
    read_coordinates(v);

    residue_atoms atoms(v);
    job_writer jobs(v, atoms);
    write_monomer_jobs(v, jobs);
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    const residue_contacts contacts(atoms);
    select_pairs(v, contacts, write_jobs);
    select_triples(v, contacts, write_jobs);
}

}  // namespace ionmbe
