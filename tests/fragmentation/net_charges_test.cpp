// The net charge of every residue, and the residues refused before any job
// file. Each case is a cluster of residues given atom by atom (name,
// atomic number, charge in elementary charges, columns 79-80 of its ATOM
// record); the expected charge and multiplicity records are typed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "cluster_inputs.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

// The formal field must hold exactly two characters, blanks when the atom has no formal charge,
// because write_cluster appends it as the last two columns of the record.
struct atom_spec {
    const char* name;    // columns 13 to 16
    int z;               // atomic number
    double q;            // elementary charges
    const char* formal;  // columns 79-80
};
// The number of a residue is its position in the cluster, counted from 1, so the order of a case's
// residues decides its job tags.
struct residue_spec {
    const char* name;  // columns 18 to 20
    std::vector<atom_spec> atoms;
};
using cluster_spec = std::vector<residue_spec>;

// The three inputs of `cluster`: residue r numbered r, atom a at (a, 2a, 3a),
// each charge stored multiplied by 18.2223 as the topology stores it.
void write_cluster(const scratch_dir& dir, const cluster_spec& cluster) {
    std::string pdb, numbers = "%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n";
    std::vector<std::string> charges;
    int a = 0;
    for (std::size_t r = 0; r < cluster.size(); ++r)
        for (const atom_spec& atom : cluster[r].atoms) {
            char number[32], charge[32], z[16];
            std::snprintf(number, sizeof number, "%4d", static_cast<int>(r + 1));
            // A charge of 1.0 becomes "  1.82223000E+01", 16 characters wide.
            std::snprintf(charge, sizeof charge, "%16.8E", atom.q * 18.2223);
            std::snprintf(z, sizeof z, "%8d", atom.z);
            std::string record = pdb_record("ATOM", ++a, atom.name, cluster[r].name, number);
            // The line feed has to go before the padding, or it would end up inside the record.
            // Resizing to 78 characters then puts the formal charge at columns 79-80, whatever
            // length pdb_record returned.
            record.pop_back();  // the line feed
            record.resize(78, ' ');
            pdb += record + atom.formal + "\n";
            charges.push_back(charge);
            numbers += z;
            // The section's format is 10I8, so a line ends after every tenth number.
            if (a % 10 == 0) numbers += '\n';
        }
    // Ends a line that is only partly filled. With 5 atoms the line feed comes from here; with 10
    // the loop has already written it, and a second one would leave a blank line.
    if (a % 10 != 0) numbers += '\n';
    dir.write("ionic_min.pdb", pdb);
    dir.write("ionic.prmtop", topology(a, charges) + numbers);
    dir.write("ionic.inpcrd", coordinates(a));
}

// The charge and multiplicity record of an energy job (its seventh line).
std::string charge_record(const scratch_dir& dir, const std::string& tag) {
    std::string text = dir.read(tag + ".gjf");
    std::size_t at = 0;
    for (int line = 1; line < 7; ++line) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

const atom_spec oxygen_of_sulfate = {" O1 ", 8, -0.9, "  "};

// Single-atom ions and small molecular ions.
const residue_spec magnesium = {" MG", {{"MG  ", 12, 2.0, "  "}}};
const residue_spec sodium = {"Na+", {{"Na+ ", 11, 1.0, "  "}}};
const residue_spec chloride = {"Cl-", {{"Cl- ", 17, -1.0, "  "}}};
// The partial charges sum to 1.6 - 4 * 0.9 = -2.0, a whole number although no single atom has one.
const residue_spec sulfate = {
    "SO4", {{" S  ", 16, 1.6, "  "}, oxygen_of_sulfate, oxygen_of_sulfate, oxygen_of_sulfate, oxygen_of_sulfate}};
// Two oxygens carry -1 and the other atoms are blank, so the formal charges total -2, the same as
// the partial charges. The sign stands before the digit here, after it in ecc_calcium.
const residue_spec sulfate_sign_first = {
    "SO4",
    {{" S  ", 16, 1.6, "  "}, {" O1 ", 8, -0.9, "-1"}, {" O2 ", 8, -0.9, "-1"}, oxygen_of_sulfate, oxygen_of_sulfate}};
// The sum is -0.4 + 4 * 0.3 = 0.8, which is not whole; the residue name POS is what lets it count
// as 1. The refused cases reuse these atoms under another name.
const residue_spec scaled_ammonium = {"POS",
                                      {{" N  ", 7, -0.4, "  "},
                                       {" H1 ", 1, 0.3, "  "},
                                       {" H2 ", 1, 0.3, "  "},
                                       {" H3 ", 1, 0.3, "  "},
                                       {" H4 ", 1, 0.3, "  "}}};
// The partial charge 1.5 is not whole, so the expected net charge 2 can come only from the formal
// charge.
const residue_spec ecc_calcium = {" CA", {{"CA  ", 20, 1.5, "2+"}}};
// The sum is 0.8 - 4 * 0.4 = -0.8, taken as -1 under the name NEG.
const residue_spec scaled_tetrafluoroborate = {"NEG",
                                               {{" B  ", 5, 0.8, "  "},
                                                {" F1 ", 9, -0.4, "  "},
                                                {" F2 ", 9, -0.4, "  "},
                                                {" F3 ", 9, -0.4, "  "},
                                                {" F4 ", 9, -0.4, "  "}}};
// Partial and formal charge agree on -1, so only the rule named in plan.json shows which of them
// was used.
const residue_spec chloride_formal = {" CL", {{"CL  ", 17, -1.0, "1-"}}};

struct accepted_case {
    const char* name;
    cluster_spec cluster;
    std::vector<std::pair<std::string, std::string>> records;  // job tag, its charge record
    friend void PrintTo(const accepted_case& c, std::ostream* os) { *os << c.name; }
};

// The table copies the residues above, so it must stay below them: constants of a file are
// initialized in order of definition. In the last case the fragments give 2 - 1 = 1 and -1 - 1 =
// -2. Residues 1 and 3 lie about 7.48 apart, beyond the pair cutoff of 6.0, so no record is listed
// for that pair.
const std::vector<accepted_case> accepted = {
    {"Magnesium", {magnesium}, {{"ion001", "  2  1"}}},
    {"SodiumAndChlorideByTheirNames", {sodium, chloride}, {{"ion001", "  1  1"}, {"ion002", " -1  1"}}},
    {"Sulfate", {sulfate}, {{"ion001", " -2  1"}}},
    {"SulfateFormalChargesSignFirst", {sulfate_sign_first}, {{"ion001", " -2  1"}}},
    {"ScaledAmmoniumNamedPos", {scaled_ammonium}, {{"ion001", "  1  1"}}},
    {"EccCalciumWithItsFormalCharge", {ecc_calcium}, {{"ion001", "  2  1"}}},
    {"ScaledTetrafluoroborateNamedNeg", {scaled_tetrafluoroborate}, {{"ion001", " -1  1"}}},
    {"ChlorideWithItsFormalCharge", {chloride_formal}, {{"ion001", " -1  1"}}},
    // Every fragment carries the sum of its residues' net charges.
    {"MagnesiumChlorideFragments",
     {magnesium, chloride, chloride},
     {{"ion001", "  2  1"},
      {"ion002", " -1  1"},
      {"ion003", " -1  1"},
      {"ion001-ion002", "  1  1"},
      {"ion002-ion003", " -2  1"}}},
};

class NetCharge : public ::testing::TestWithParam<accepted_case> {};

TEST_P(NetCharge, IsTheChargeOfEveryJobOfTheResidue) {
    const accepted_case& c = GetParam();
    scratch_dir dir;
    write_cluster(dir, c.cluster);
    auto v = std::make_unique<variables>();
    {
        // The block limits the working directory object to the call that writes the job files.
        working_dir here(dir.path());
        fragment_withchg(*v);
    }
    for (const auto& [tag, record] : c.records) EXPECT_EQ(charge_record(dir, tag), record) << tag;
}

// The case name becomes part of the test name, so it must be unique in its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Residues, NetCharge, ::testing::ValuesIn(accepted),
                         [](const auto& info) { return std::string(info.param.name); });

// plan.json names the step of the rule that gave each residue its charge.
TEST(NetChargeRule, ThePlanNamesTheStepThatGaveEachResidueItsCharge) {
    scratch_dir dir;
    write_cluster(dir, {sodium, ecc_calcium, scaled_ammonium, chloride_formal, scaled_tetrafluoroborate});
    const run_result r = run_ionmbe(dir.path(), "--plan");
    // Stops here on failure, since parsing output that is not JSON would throw and hide the
    // diagnostic.
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<int, std::string>> found;
    const nlohmann::json plan = nlohmann::json::parse(r.out);
    for (const auto& residue : plan["residues"]) found.emplace_back(residue["net_charge"], residue["net_charge_rule"]);
    // Chloride sums to a whole -1.0 but is expected as "formal": a formal charge takes precedence
    // over a whole sum. Sodium has none and falls to "whole"; the sums 0.8 and -0.8 need the names
    // POS and NEG.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "whole"}, {2, "formal"}, {1, "scaled-ion"}, {-1, "formal"}, {-1, "scaled-ion"}};
    EXPECT_EQ(found, expected);
}

struct refused_case {
    const char* name;
    cluster_spec cluster;
    std::vector<std::string> facts;  // each must appear in the diagnostic
    friend void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }
};

// Most cases break one condition while meeting others. Copper leaves 29 - 2 = 27 electrons, an odd
// number; rubidium leaves an even 36 but lies beyond Kr; the proton leaves 0. The extra points sum
// to a whole -1.0 yet have no element. Calcium at 1.5 is refused even under the name POS.
const std::vector<refused_case> refused = {
    {"ScaledChargeNotNamedPos",
     {{"NH4", scaled_ammonium.atoms}},
     {"ionic.prmtop", "residue 1 (NH4)", "sum to 0.8000", "within 0.05", "columns 79-80", "ionic_min.pdb", "POS"}},
    {"NoFormalChargeInColumns79To80",
     {sodium, {" CL", {{"CL  ", 17, -1.0, "x+"}}}},
     {"ionic_min.pdb", "line 2", "columns 79-80", "found 'x+'"}},
    {"CopperTwoPlusHasAnOddElectronCount",
     {{" CU", {{"CU  ", 29, 2.0, "  "}}}},
     {"ionic.prmtop", "residue 1 (CU)", "27 electrons", "net charge 2", "even"}},
    {"RubidiumBeyondTheBasisSet",
     {{" RB", {{"RB  ", 37, 1.0, "  "}}}},
     {"ionic.prmtop", "atom 1 (RB of residue 1 RB)", "Rb", "atomic number 37", "Kr"}},
    {"BareProtonHasNoElectrons",
     {{" H", {{" H  ", 1, 1.0, "  "}}}},
     {"ionic.prmtop", "residue 1 (H)", "0 electrons", "net charge 1", "positive"}},
    {"ScaledCalciumNamedPosWithoutFormalCharge",
     {{"POS", {{"CA  ", 20, 1.5, "  "}}}},
     {"ionic.prmtop", "residue 1 (POS)", "sum to 1.5000", "columns 79-80"}},
    {"ChargeBeyondAnyResidue",
     {{" XX", {{" C  ", 6, 1000.0, "  "}}}},
     {"ionic.prmtop", "residue 1 (XX)", "sum to 1000.0000", "between -99 and 99"}},
    {"ExtraPointsOnly",
     {sodium, {" EP", {{" EP1", 0, -0.5, "  "}, {" EP2", 0, -0.5, "  "}}}},
     {"ionic.prmtop", "residue 2 (EP)", "only atoms without an element"}},
};

class RefusedResidue : public ::testing::TestWithParam<refused_case> {};

TEST_P(RefusedResidue, EndsTheRunBeforeAnyJobFile) {
    const refused_case& c = GetParam();
    scratch_dir dir;
    write_cluster(dir, c.cluster);
    run_result r = run_ionmbe(dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
    for (const std::string& fact : c.facts) EXPECT_NE(r.err.find(fact), std::string::npos) << fact << " in " << r.err;
    // Only the inputs remain: not even fingerprint.dat or plan.json, which an accepted run leaves,
    // may be written before the refusal.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"}));
}

// Both runs share one directory, which works because a refused run leaves nothing behind for the
// next. That the status is not 0 is checked by the test above; here the two runs only have to
// agree.
TEST_P(RefusedResidue, IsRefusedByThePlanAsByARun) {
    const refused_case& c = GetParam();
    scratch_dir dir;
    write_cluster(dir, c.cluster);
    const run_result run = run_ionmbe(dir.path());
    const run_result plan = run_ionmbe(dir.path(), "--plan");
    EXPECT_EQ(plan.status, run.status);
    EXPECT_EQ(plan.out, "");
    EXPECT_EQ(plan.err, run.err);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"}));
}

// Both tests of the fixture run on each case, so a new entry in the table must hold for a run and
// for the plan.
INSTANTIATE_TEST_SUITE_P(Residues, RefusedResidue, ::testing::ValuesIn(refused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
