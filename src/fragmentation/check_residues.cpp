// The residue checks that the topology's atomic numbers allow, before any
// job file: every job of the jobs' route (HF/6-31G*, closed-shell singlet)
// must be one that can be computed.
#include "fragmentation/described.hpp"
#include "fragmentation/steps.hpp"
#include "state/elements.hpp"
#include "state/failure.hpp"

namespace ionmbe {

// An element beyond the basis set, and a residue of extra points only.
void check_elements(const variables& v, const residue_atoms& atoms) {
    if (!v.atomic_numbers_given) return;
    for (std::int32_t r = 1; r <= atoms.nres(); ++r) {
        for (std::int32_t m : atoms.atoms(r))
            if (v.atomic_number(m) > max_basis_atomic_number)
                throw failure(topology_file, ": ", atom_described(v, m), " is ", element_symbol(v.atomic_number(m)),
                              " (atomic number ", v.atomic_number(m),
                              "): the basis set 6-31G* of the jobs ends at Kr (", max_basis_atomic_number,
                              "), so every job with this atom would fail");
        if (!atoms.atoms(r).empty() && atoms.nuclei(r).empty())
            throw failure(topology_file, ": ", residue_described(v, r),
                          " has only atoms without an element (atomic number 0, extra points), so no fragment to "
                          "compute: extra points belong to the residue of the atoms they go with");
    }
}

// A closed-shell singlet needs an even, positive number of electrons; a
// fragment's count is the sum of its residues', so the residues decide.
void check_electron_counts(const variables& v, const residue_atoms& atoms) {
    if (!v.atomic_numbers_given) return;
    for (std::int32_t r = 1; r <= atoms.nres(); ++r) {
        if (atoms.nuclei(r).empty()) continue;  // a residue number no atom carries: no fragment
        long atomic_numbers = 0;
        for (std::int32_t m : atoms.nuclei(r)) atomic_numbers += v.atomic_number(m);
        const long electrons = atomic_numbers - v.net_charge(r);
        if (electrons <= 0 || electrons % 2 != 0)
            throw failure(topology_file, ": ", residue_described(v, r), " has ", electrons,
                          " electrons (atomic numbers summing to ", atomic_numbers, ", net charge ", v.net_charge(r),
                          "): expected an even, positive number, since every job is a closed-shell singlet; if the "
                          "net charge is wrong, state the right one in columns 79-80 of its ATOM records in ",
                          structure_file);
    }
}

}  // namespace ionmbe
