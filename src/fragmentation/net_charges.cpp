// Net charges: the whole charge of every residue 1 to nres, which its jobs
// and the jobs of every fragment it is part of carry. In this order:
//   1. the sum of the formal charges of its ATOM records (columns 79-80),
//      when any of them states one;
//   2. else the sum of its topology charges, when it lies within
//      whole_charge_tolerance of a whole number;
//   3. else +1 for a residue named POS whose charges sum to between 0 and 1,
//      -1 for NEG between -1 and 0 (ionic charges scaled by the force field);
//   4. else the run ends: the charge is not known.
#include <cmath>
#include <optional>
#include <span>

#include "fragmentation/described.hpp"
#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/write.hpp"

namespace ionmbe {

namespace {

// Sum of the formal charges of the atoms, when any of them states one.
std::optional<std::int32_t> formal_charges(const variables& v, std::span<const std::int32_t> atoms) {
    std::optional<std::int32_t> sum;
    for (std::int32_t m : atoms)
        if (v.formal_charge_given(m)) sum = sum.value_or(0) + v.formal_charge(m);
    return sum;
}

// The net charge of residue r, and in `rule` the step that gave it.
std::int32_t charge_of(const variables& v, std::int32_t r, std::span<const std::int32_t> atoms, charge_rule& rule) {
    rule = charge_rule::formal;
    if (const std::optional<std::int32_t> formal = formal_charges(v, atoms)) return *formal;
    double sum = 0.0;
    for (std::int32_t m : atoms) sum += v.charge(m);
    if (!(std::fabs(sum) <= largest_net_charge))  // also a sum that is not a number
        throw failure(topology_file, ": the charges of ", residue_described(v, r), " sum to ", fixed_text(sum, 4),
                      ": expected a net charge between -", largest_net_charge, " and ", largest_net_charge);
    const double whole = std::round(sum);
    rule = charge_rule::whole;
    if (std::fabs(sum - whole) <= whole_charge_tolerance) return static_cast<std::int32_t>(whole);
    rule = charge_rule::scaled_ion;  // or the run ends
    if (v.resname(r) == "POS" && sum > 0.0 && sum < 1.0) return 1;
    if (v.resname(r) == "NEG" && sum > -1.0 && sum < 0.0) return -1;
    throw failure(topology_file, ": the charges of ", residue_described(v, r), " sum to ", fixed_text(sum, 4),
                  ", not within ", fixed_text(whole_charge_tolerance, 2),
                  " of a whole number, so its net charge is not known: state it in columns 79-80 of its ATOM "
                  "records in ",
                  structure_file,
                  " (such as 2+ on one atom, blanks on the others), or, for a monovalent ion whose charges are "
                  "scaled to between 0 and 1 (-1 and 0), name the residue POS (NEG)");
}

}  // namespace

void compute_net_charges(variables& v, const residue_atoms& atoms) {
    for (std::int32_t r = 1; r <= atoms.nres(); ++r)
        v.net_charge(r) = charge_of(v, r, atoms.atoms(r), v.net_charge_rule(r));
}

}  // namespace ionmbe
