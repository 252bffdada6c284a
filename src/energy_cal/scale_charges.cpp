#include "energy_cal/steps.hpp"

namespace ionmbe {

// Charges go back into the topology unit (elementary charge times
// charge_factor), in which the Coulomb sum of the double-counting term comes
// out in kcal/mol.
void scale_charges(variables& v) {
    for (long a = 1; a <= v.charge.bound(); ++a) v.charge(a) *= charge_factor;
}

}  // namespace ionmbe
