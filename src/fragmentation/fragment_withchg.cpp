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
    select_pairs(v, atoms, jobs);
    select_triples(v, atoms, jobs);
}

}  // namespace ionmbe
