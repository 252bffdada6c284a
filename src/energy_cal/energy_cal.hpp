#pragma once
#include "state/variables.hpp"

namespace ionmbe {

// Stage 2: writes filename.dat, reads the output of every energy job and
// appends the many-body energy report to out.data.
void energy_cal(variables& v);

}  // namespace ionmbe
