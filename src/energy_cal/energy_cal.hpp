#pragma once
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace ionmbe {

// Stage 2: writes filename.dat, reads the output of every energy job and
// appends the many-body energy report to out.data. `atoms` are the residue
// atom lists stage 1 built.
void energy_cal(variables& v, const residue_atoms& atoms);

}  // namespace ionmbe
