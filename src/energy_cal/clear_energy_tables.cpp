#include "energy_cal/steps.hpp"

namespace ionmbe {

// The monomer and pair energy tables and the one-body sum start at 0.0; the
// triple tables hold 0.0 from the start of the run (nothing writes them
// before the outputs are read).
void clear_energy_tables(variables& v) {
    v.efragment.fill(0.0);
    v.efragment_chg.fill(0.0);
    v.energy2.fill(0.0);
    v.energy_chg2.fill(0.0);
    v.etotal = 0.0;
}

}  // namespace ionmbe
