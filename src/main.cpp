// ionmbe: many-body energy of an ionic cluster. Stage 1 writes the Gaussian
// jobs of every fragment, stage 2 assembles the energy from their outputs.
// Command-line arguments are ignored; nothing is printed on stdout.
#include <exception>
#include <iostream>
#include <memory>

#include "energy_cal/energy_cal.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/failure.hpp"
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

int main() {
    try {
        auto v = std::make_unique<ionmbe::variables>();
        const ionmbe::residue_atoms atoms = ionmbe::fragment_withchg(*v);
        ionmbe::energy_cal(*v, atoms);
    } catch (const ionmbe::failure& e) {
        std::cerr << "ionmbe: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ionmbe: internal error: " << e.what() << '\n';
        return 2;
    }
    return 0;
}
