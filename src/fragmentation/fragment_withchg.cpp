#include "fragmentation/fragment_withchg.hpp"

#include <string>
#include <vector>

#include "fragmentation/steps.hpp"

namespace ionmbe {

// Every input, and the settings, are read and checked before the first job
// file is written. The fingerprint of what was read comes first of the
// outputs: a job file that this run writes never stands beside the
// fingerprint of earlier inputs.
residue_atoms fragment_withchg(variables& v) {
    const structure_counts pdb = read_structure(v);
    read_topology(v);
    check_atom_count(v, pdb);
    v.nres = residue_count(v);
    read_coordinates(v);
    std::vector<std::string> inputs = {structure_file, topology_file, coordinate_file};
    if (read_settings(v))
        inputs.push_back(settings_file);
    write_fingerprint(v, inputs);

    residue_atoms atoms(v);
    job_writer jobs(v, atoms);
    write_monomer_jobs(v, jobs);

    const residue_contacts contacts(atoms);
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    select_pairs(v, contacts, write_jobs);
    select_triples(v, contacts, write_jobs);
    return atoms;
}

}  // namespace ionmbe
