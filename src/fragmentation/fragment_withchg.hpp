#pragma once
#include "state/variables.hpp"

namespace ionmbe {

// Stage 1: reads ionic_min.pdb, ionic.prmtop and ionic.inpcrd from the
// working directory and writes the energy and field jobs of every monomer,
// selected pair and selected triple.
void fragment_withchg(variables& v);

}  // namespace ionmbe
