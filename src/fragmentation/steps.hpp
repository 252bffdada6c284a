#pragma once
// The steps of stage 1, in the order fragment_withchg runs them. One file
// each in this directory.
#include <initializer_list>

#include "state/variables.hpp"

namespace ionmbe {

void read_structure(variables& v);    // ionic_min.pdb: atom names, residue numbers and names
void read_topology(variables& v);     // ionic.prmtop: atom count and charges (divided by 18.2223)
void read_coordinates(variables& v);  // nres, then ionic.inpcrd: coordinates
void write_monomer_jobs(variables& v);
void select_pairs(variables& v);      // fills conn, writes each selected pair's jobs
void select_triples(variables& v);    // fills conn3, writes each selected triple's jobs

}  // namespace ionmbe
