#pragma once
// The steps of stage 1, in the order fragment_withchg runs them. One file
// each in this directory.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "fragmentation/residue_contacts.hpp"
#include "fragmentation/write_job.hpp"
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace ionmbe {

inline constexpr const char* structure_file = "ionic_min.pdb";
inline constexpr const char* topology_file = "ionic.prmtop";
inline constexpr const char* coordinate_file = "ionic.inpcrd";
inline constexpr const char* fingerprint_file = "fingerprint.dat";

// What the structure reader counted, for the check against the topology.
struct structure_counts {
    std::int32_t atom = 0;    // ATOM records: the atoms of the system
    std::int32_t hetatm = 0;  // HETATM records: passed over
};

structure_counts read_structure(variables& v);  // ionic_min.pdb: atom names, residue numbers and names
// ionic.prmtop: atom count, charges (divided by charge_factor) and each
// atom's element (from its atomic number, else from its name).
void read_topology(variables& v);
// The structure file must hold one ATOM record per atom of the topology.
void check_atom_count(const variables& v, const structure_counts& pdb);
// nres: the residue number of the last atom, at most 200.
std::int32_t residue_count(const variables& v);
void read_coordinates(variables& v);  // ionic.inpcrd: coordinates

// fingerprint.dat: one line, the fingerprint of `inputs` (the files the
// run read, in the order it read them), which is also kept in v.fingerprint.
void write_fingerprint(variables& v, std::span<const std::string> inputs);
void write_monomer_jobs(const variables& v, job_writer& jobs);
// The selection distances (angstrom, inclusive) that stage 1 sets as cut2
// and cut3.
inline constexpr double pair_cutoff = 6.0;
inline constexpr double triple_cutoff = 4.0;
// Fill conn (by cut2) and conn3 (by cut3), calling `selected` with each pair
// or triple as soon as it is selected (stage 1 writes its jobs there).
using fragment_action = std::function<void(std::span<const std::int32_t>)>;
void select_pairs(variables& v, const residue_contacts& contacts, const fragment_action& selected);
void select_triples(variables& v, const residue_contacts& contacts, const fragment_action& selected);

}  // namespace ionmbe
