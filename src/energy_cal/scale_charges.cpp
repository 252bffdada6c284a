#include "energy_cal/steps.hpp"

namespace ionmbe {

// Charges go back into the topology unit (elementary charge times 18.2223,
// the factor taken in single precision), in which the Coulomb sum of the
// double-counting term comes out in kcal/mol.
void scale_charges(variables& v) {
    v.efragment.fill(0.0);
    v.efragment_chg.fill(0.0);
    v.energy2.fill(0.0);
    v.energy_chg2.fill(0.0);
    v.etotal = 0.0;
    constexpr double factor = static_cast<double>(18.2223f);
    for (long a = 1; a <= v.charge.bound(); ++a) v.charge(a) *= factor;
}

}  // namespace ionmbe
