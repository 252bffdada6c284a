#pragma once
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace ionmbe {

// Stage 1: reads ionic_min.pdb, ionic.prmtop, ionic.inpcrd and, when there
// is one, ionmbe.cfg from the working directory and writes the energy and field jobs of every monomer,
// selected pair and selected triple. Returns the atoms of each residue, for
// stage 2.
residue_atoms fragment_withchg(variables& v);

}  // namespace ionmbe
