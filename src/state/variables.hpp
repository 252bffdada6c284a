#pragma once
// The shared state of one run. The stages and their steps read and write it
// directly; every test builds its own.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "state/tables.hpp"

namespace ionmbe {

inline constexpr long max_atoms = 9999;           // atoms and residue numbers
inline constexpr long max_pair_residues = 500;    // monomer and pair tables
inline constexpr long max_triple_residues = 200;  // triple tables

// The topology stores each charge multiplied by 18.2223, taken in single
// precision (18.222299575805664): stage 1 divides the charges by it, stage 2
// multiplies them back, so that its Coulomb sum comes out in kcal/mol.
inline constexpr double charge_factor = static_cast<double>(18.2223f);

// Which triples of residues are taken, given the pair and triple distances.
enum class triple_rule {
    // i < j < k when (i, j) is a selected pair and the highest-numbered
    // residue k is within the triple distance of both others.
    numbered,
    // Whatever the numbering: when one of the three is within the triple
    // distance of both others and those two are a selected pair.
    any,
};

// The step of the net-charge rule that gave a residue its net charge: its
// formal charges, its charges' sum as a whole number, or a scaled ion.
enum class charge_rule { formal, whole, scaled_ion };

// A pair (i, j), i < j, whose closest nuclei the pair selection measured
// (every pair whose bounding boxes come within the pair distance), the
// distance of those nuclei, and whether it is within the pair distance (a
// pair selected by the pair selection; a tetramer may take others).
struct measured_pair {
    std::int32_t i = 0, j = 0;
    double closest = 0.0;
    bool selected = false;
};

struct variables {
    // Atom and residue tables, filled by the readers.
    std::int32_t natom = 0;
    std::int32_t nres = 0;
    table1<text<4>> atomname{"atomname", max_atoms};
    // Element symbol of each atom, a one-letter symbol followed by a blank:
    // from the topology's atomic numbers, else the second character of the
    // atom name.
    table1<text<2>> element{"element", max_atoms};
    table1<std::int32_t> resnum{"resnum", max_atoms};
    table1<text<3>> resname{"resname", max_atoms};
    // Formal charge of each atom from columns 79-80 of its ATOM record, where
    // they are not blank (formal_charge_given).
    table1<std::int32_t> formal_charge{"formal_charge", max_atoms};
    flag_table formal_charge_given{"formal_charge_given", max_atoms};
    // Atomic number of each atom, when the topology has an ATOMIC_NUMBER
    // section (atomic_numbers_given); 0 is an extra point, a charge of the
    // force field without a nucleus.
    bool atomic_numbers_given = false;
    table1<std::int32_t> atomic_number{"atomic_number", max_atoms};
    table1<double> charge{"charge", 0};   // natom entries once allocated
    table2<double> coord{"coord", 0, 3};  // natom rows of x, y, z
    // Net charge of each residue (by residue number), the whole number its
    // jobs carry: set once by stage 1 before the first job.
    table1<std::int32_t> net_charge{"net_charge", max_atoms};
    // The step of the rule that gave it, by residue number.
    table1<charge_rule> net_charge_rule{"net_charge_rule", max_atoms};

    bool is_extra_point(long a) const { return atomic_numbers_given && atomic_number(a) == 0; }

    // Selection settings (angstrom, inclusive), set by the settings reader
    // of stage 1: the pair distance, the triple distance and the triple rule;
    // the highest order of the expansion (3 or 4) and the contact distance
    // of the tetramers, which only max_body = 4 uses.
    double cut2 = 0.0;
    double cut3 = 0.0;
    triple_rule rule3 = triple_rule::numbered;
    std::int32_t max_body = 3;
    double cut4 = 0.0;
    // The line of ionmbe.cfg that gave each setting given there, by the
    // setting's name; a setting not there has its default.
    std::map<std::string, long, std::less<>> setting_line;

    // Selection tables.
    flag_table conn{"conn", max_pair_residues, max_pair_residues};
    flag_table conn3{"conn3", max_triple_residues, max_triple_residues, max_triple_residues};
    // The selected tetramers (i, j, k, l), i < j < k < l, in lexicographic
    // order: a list, as few of the 200^4 entries a table would hold are ever
    // taken. Their pairs and triples are all in conn and conn3.
    std::vector<std::array<std::int32_t, 4>> conn4;
    // Every pair i < j whose distance the pair selection measured, in its
    // order; every pair it selected among them.
    std::vector<measured_pair> pair_distance;

    // The fingerprint of the inputs stage 1 read (64 hex digits, as in
    // fingerprint.dat): stage 2 refuses a job output that carries another.
    std::string fingerprint;
    // The input files it read, in the order it read them (the fingerprint's).
    std::vector<std::string> inputs;

    // Job-writing state: the background flags of the job being written (no
    // later step reads them) and its net charge.
    flag_table bgc{"bgc", max_atoms};
    std::int32_t ncharge = 0;

    // Energy tables, filled from the job outputs.
    table1<double> efragment{"efragment", max_pair_residues};
    table1<double> efragment_chg{"efragment_chg", max_pair_residues};
    table2<double> energy2{"energy2", max_pair_residues, max_pair_residues};
    table2<double> energy_chg2{"energy_chg2", max_pair_residues, max_pair_residues};
    sparse_table3 energy3{"energy3", max_triple_residues};
    sparse_table3 energy_chg3{"energy_chg3", max_triple_residues};
    sparse_table4 energy4{"energy4", max_triple_residues};
    sparse_table4 energy_chg4{"energy_chg4", max_triple_residues};
    double etotal = 0.0;
    double energy2body = 0.0;
    double energy3body = 0.0;
    double energy4body = 0.0;
    double ele = 0.0;
    // The reading state (the line buffer and the status of a line scan) and
    // the loop counters are local to each loop.
};

}  // namespace ionmbe
