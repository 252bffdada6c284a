#pragma once
// The steps of stage 1, in the order fragment_withchg runs them. One file
// each in this directory.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fragmentation/residue_contacts.hpp"
#include "fragmentation/write_job.hpp"
#include "state/residue_atoms.hpp"
#include "state/tables.hpp"
#include "state/variables.hpp"
#include "textio/fingerprint.hpp"
#include "textio/read.hpp"

namespace ionmbe {

inline constexpr const char* structure_file = "ionic_min.pdb";
inline constexpr const char* topology_file = "ionic.prmtop";
inline constexpr const char* coordinate_file = "ionic.inpcrd";
inline constexpr const char* settings_file = "ionmbe.cfg";  // optional
inline constexpr const char* fingerprint_file = "fingerprint.dat";
inline constexpr const char* plan_file = "plan.json";

// What the structure reader counted, for the check against the topology.
struct structure_counts {
    std::int32_t atom = 0;    // ATOM records: the atoms of the system
    std::int32_t hetatm = 0;  // HETATM records: passed over
};

// What the structure file gives: atom names, residue numbers and formal
// charges by atom, residue names by residue number.
struct structure_data {
    table1<text<4>> atomname{"atomname", max_atoms};
    table1<std::int32_t> resnum{"resnum", max_atoms};
    table1<text<3>> resname{"resname", max_atoms};
    // Formal charges of columns 79-80, where they are not blank.
    table1<std::int32_t> formal_charge{"formal_charge", max_atoms};
    flag_table formal_charge_given{"formal_charge_given", max_atoms};
    structure_counts count;
};

// What the topology gives: the atom count, and by atom the charge (divided
// by charge_factor) and the element (from its atomic number, else from its
// name).
struct topology_data {
    std::int32_t natom = 0;
    table1<double> charge{"charge", 0};  // natom entries
    table1<text<2>> element{"element", max_atoms};
    // From the ATOMIC_NUMBER section, when there is one; 0 is an extra point.
    bool atomic_numbers_given = false;
    table1<std::int32_t> atomic_number{"atomic_number", max_atoms};
};

// The input files stage 1 read, in the order it read them, and their
// fingerprint: each is added with the bytes its reader parsed.
struct inputs_read {
    std::vector<std::string> names;
    input_fingerprint fingerprint;
    void add(const char* name, std::string_view bytes) {
        names.emplace_back(name);
        fingerprint.add(bytes);
    }
};

// Stage 1's inputs, ionic_min.pdb, ionic.prmtop and ionic.inpcrd of the
// working directory, read in this order into v, each added to `read`; nres
// is set on the way.
void read_inputs(variables& v, inputs_read& read);

// The readers, each on its source (a file, or bytes in memory).
structure_data read_structure(record_reader& in);  // atom names, residue numbers and names
// `pdb` names the atoms in diagnostics and, for a topology without atomic
// numbers, gives the elements.
topology_data read_topology(record_reader& in, const structure_data& pdb);
table2<double> read_coordinates(record_reader& in, std::int32_t natom);  // natom rows of x, y, z

// The structure file must hold one ATOM record per atom of the topology.
void check_atom_count(const structure_counts& pdb, std::int32_t natom);
// nres: the residue number of the last atom, at most 200.
std::int32_t residue_count(const variables& v);

// Where the topology gives atomic numbers: no element beyond the basis set
// (above Kr), no residue of extra points only.
inline constexpr std::int32_t max_basis_atomic_number = 36;
void check_elements(const variables& v, const residue_atoms& atoms);
// net_charge of every residue: its formal charges, else its charges' sum
// when whole (within whole_charge_tolerance), else +1 for a scaled POS and
// -1 for a scaled NEG; any other residue ends the run.
inline constexpr double whole_charge_tolerance = 0.05;
// No residue carries more: its jobs' charge record has three columns.
inline constexpr std::int32_t largest_net_charge = 99;
void compute_net_charges(variables& v, const residue_atoms& atoms);
// Where the topology gives atomic numbers: every residue with atoms has an
// even, positive number of electrons.
void check_electron_counts(const variables& v, const residue_atoms& atoms);

// The selection settings, from the settings file or its defaults: the
// pair and triple distances (angstrom, inclusive) and the triple rule; the
// highest order of the expansion and the tetramers' contact distance.
inline constexpr double pair_cutoff = 6.0;
inline constexpr double triple_cutoff = 4.0;
inline constexpr double quad_cutoff = 3.0;
inline constexpr std::int32_t default_max_body = 3;
// The defaults as the file writes them, for the diagnostics.
inline constexpr std::string_view pair_cutoff_text = "6.0";
inline constexpr std::string_view triple_cutoff_text = "4.0";
inline constexpr std::string_view quad_cutoff_text = "3.0";
struct selection_settings {
    double cut2 = pair_cutoff;
    double cut3 = triple_cutoff;
    triple_rule rule3 = triple_rule::numbered;
    std::int32_t max_body = default_max_body;
    double cut4 = quad_cutoff;
    // The line that gave each setting the file gives, by its name.
    std::map<std::string, long, std::less<>> lines = {};
};
// The settings that the bytes of the settings file `name` give: lines
// "pair_cutoff = X", "triple_cutoff = Y", "triple_rule = numbered|any",
// "max_body = 3|4" and "quad_cutoff = Z", each at most once, with
// 0 < Y <= X <= 99 and 0 < Z <= 99; blank lines and comment lines (#).
// Anything else ends the run, naming the file and line.
selection_settings parse_settings(std::string_view name, std::string_view bytes);
// ionmbe.cfg, when there is one, into cut2, cut3, rule3, max_body and cut4
// (and added to `read`); else the defaults.
void read_settings(variables& v, inputs_read& read);

// fingerprint.dat: one line, v.fingerprint.
void write_fingerprint(const variables& v);

void write_monomer_jobs(const variables& v, job_writer& jobs);
// Fill conn (by cut2) and conn3 (by cut3 and rule3), calling `selected` with each pair
// or triple as soon as it is selected (stage 1 writes its jobs there).
using fragment_action = std::function<void(std::span<const std::int32_t>)>;
void select_pairs(variables& v, const residue_contacts& contacts, const fragment_action& selected);
void select_triples(variables& v, const residue_contacts& contacts, const fragment_action& selected);
// With max_body = 4, after both: fill conn4 (the sets of four residues whose
// contacts within cut4 connect them) and take into conn and conn3 every pair
// and triple of a tetramer that they lack, calling `selected` with each of
// those pairs, then each of those triples, then each tetramer, every kind in
// lexicographic order. With max_body = 3, conn4 is left empty.
void select_tetramers(variables& v, const residue_contacts& contacts, const fragment_action& selected);

// plan.json, replaced as a whole: plan_document (fragment_withchg.hpp).
void write_plan(const variables& v, const residue_atoms& atoms);

}  // namespace ionmbe
