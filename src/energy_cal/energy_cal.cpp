#include "energy_cal/energy_cal.hpp"

namespace ionmbe {

void energy_cal(variables&) {}

}  // namespace ionmbe
