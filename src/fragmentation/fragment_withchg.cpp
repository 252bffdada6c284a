#include "fragmentation/fragment_withchg.hpp"

namespace ionmbe {

void fragment_withchg(variables&) {}

}  // namespace ionmbe
