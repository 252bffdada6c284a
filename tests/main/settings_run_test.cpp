// Whole runs with a settings file, ionmbe.cfg: its errors end the run
// before any job file; its distances and rule change the selection and,
// through the pairs not selected, the double-counting term.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"

using namespace ionmbe::testing;

namespace {

// Runs the ionmbe program in scratch directories and compares what it leaves behind: exit status,
// both output streams, the set of files and numbers in the report. The refused settings form one
// table that two parameterised tests go through, once as a plain run and once with --plan. The
// accepted settings are tested on the small cluster's golden files and on lines of point ions
// built here, whose distances decide which jobs must appear. Where energies matter, the program
// runs twice in the same directory, with finished outputs written in between.
constexpr const char* cfg = "ionmbe.cfg";

// One refused settings file and the message it must give. GoogleTest finds PrintTo by
// argument-dependent lookup, so a failure shows the case name instead of the raw bytes, which may
// hold control characters.
struct bad_settings {
    // Also becomes the last part of the test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // A std::string and not a C string, because one case has a zero byte inside its line and would
    // be cut short there.
    std::string bytes;
    std::string diagnostic;  // the whole line on stderr, after "ionmbe: "
    friend void PrintTo(const bad_settings& b, std::ostream* os) { *os << b.name; }
};

// Ends in "found " so that a case only appends the quoted text it expects, as in "found '6,5'".
// The texts for the three distances differ only in their example value: 6.0 for the pair, 4.0 for
// the triple and 3.0 for the quad.
const std::string number_expected = "expected a decimal number of angstrom above 0 and at most 99, such as 6.0, found ";
const std::string triple_number_expected =
    "expected a decimal number of angstrom above 0 and at most 99, such as 4.0, found ";
const std::string quad_number_expected =
    "expected a decimal number of angstrom above 0 and at most 99, such as 3.0, found ";
// Used when the text before the = is no known name. It lists every accepted name, so a setting
// added to the program's message has to be added here too.
const std::string name_expected =
    "expected the name pair_cutoff, triple_cutoff, triple_rule, max_body or quad_cutoff before the =, found ";

std::vector<bad_settings> bad_cases() {
    return {
        {"NoEqualsSign", "pair_cutoff 8.0\n",
         "ionmbe.cfg, line 1: expected a setting such as 'pair_cutoff = 6.0', a comment line starting with # or a "
         "blank line, found 'pair_cutoff 8.0'"},
        {"UnknownName", "\n# wider\npair_cutof = 8.0\n", "ionmbe.cfg, line 3: " + name_expected + "'pair_cutof'"},
        {"NamesAreCaseSensitive", "Pair_Cutoff = 8.0\n", "ionmbe.cfg, line 1: " + name_expected + "'Pair_Cutoff'"},
        {"NoName", "  = 8.0\n", "ionmbe.cfg, line 1: " + name_expected + "''"},
        {"CommentAfterAValue", "pair_cutoff = 8.0 # wider\n",
         "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'8.0 # wider' (a comment takes a line of its own)"},
        {"NoValue", "pair_cutoff =\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "''"},
        {"DecimalComma", "pair_cutoff = 6,5\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'6,5'"},
        {"Exponent", "triple_cutoff = 4e0\n", "ionmbe.cfg, line 1: triple_cutoff: " + triple_number_expected + "'4e0'"},
        {"Sign", "pair_cutoff = +6.0\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'+6.0'"},
        {"PointWithoutDigitsAfter", "pair_cutoff = 6.\n",
         "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'6.'"},
        {"TwoEqualsSigns", "pair_cutoff == 6\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'= 6'"},
        {"Unit", "pair_cutoff = 6.0 A\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'6.0 A'"},
        {"ZeroPair", "pair_cutoff = 0\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'0'"},
        {"ZeroTriple", "triple_cutoff = 0.000\n",
         "ionmbe.cfg, line 1: triple_cutoff: " + triple_number_expected + "'0.000'"},
        {"PairAbove99", "pair_cutoff = 99.5\n", "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'99.5'"},
        {"ControlCharacterInAValue", std::string("pair_cutoff = 8.\t0\0\n", 21),
         "ionmbe.cfg, line 1: pair_cutoff: " + number_expected + "'8.\\x090\\x00'"},
        {"UnknownRule", "triple_rule = Any\n",
         "ionmbe.cfg, line 1: triple_rule: expected numbered or any, found 'Any'"},
        {"CommentAfterARule", "triple_rule = any # all\n",
         "ionmbe.cfg, line 1: triple_rule: expected numbered or any, found 'any # all' (a comment takes a line of its "
         "own)"},
        {"RepeatedDistance", "pair_cutoff = 8.0\r\npair_cutoff = 8.0\r\n",
         "ionmbe.cfg, line 2: pair_cutoff: expected each setting once, found it again (first on line 1)"},
        {"RepeatedRule", "triple_rule = any\n\ntriple_rule = numbered\n",
         "ionmbe.cfg, line 3: triple_rule: expected each setting once, found it again (first on line 1)"},
        {"TripleAboveTheDefaultPair", "triple_cutoff = 7.0\n",
         "ionmbe.cfg, line 1: triple_cutoff: expected at most pair_cutoff, 6.0 (the default), found '7.0'"},
        {"PairBelowTheDefaultTriple", "# narrow\npair_cutoff = 3.5\n",
         "ionmbe.cfg, line 2: pair_cutoff: expected at least triple_cutoff, 4.0 (the default), found '3.5'"},
        {"TripleAboveAnEarlierPair", "pair_cutoff = 5\ntriple_cutoff = 5.5\n",
         "ionmbe.cfg, line 2: triple_cutoff: expected at most pair_cutoff, 5 (line 1), found '5.5'"},
        {"PairBelowAnEarlierTriple", "triple_cutoff = 5.5\n# then\npair_cutoff = 5\n",
         "ionmbe.cfg, line 3: pair_cutoff: expected at least triple_cutoff, 5.5 (line 1), found '5'"},
        {"MaxBodyFive", "max_body = 5\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found '5'"},
        {"MaxBodyTwo", "max_body = 2\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found '2'"},
        {"MaxBodyWithAPoint", "max_body = 4.0\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found '4.0'"},
        {"MaxBodyWithALeadingZero", "max_body = 04\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found '04'"},
        {"MaxBodyInWords", "max_body = four\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found 'four'"},
        {"NoMaxBody", "max_body =\t\n", "ionmbe.cfg, line 1: max_body: expected 3 or 4, found ''"},
        {"CommentAfterAMaxBody", "max_body = 4 # and tetramers\n",
         "ionmbe.cfg, line 1: max_body: expected 3 or 4, found '4 # and tetramers' (a comment takes a line of its "
         "own)"},
        {"RepeatedMaxBody", "max_body = 4\nquad_cutoff = 3.5\nmax_body = 4\n",
         "ionmbe.cfg, line 3: max_body: expected each setting once, found it again (first on line 1)"},
        {"ZeroQuad", "max_body = 4\nquad_cutoff = 0.0\n",
         "ionmbe.cfg, line 2: quad_cutoff: " + quad_number_expected + "'0.0'"},
        {"QuadAbove99", "quad_cutoff = 100\n", "ionmbe.cfg, line 1: quad_cutoff: " + quad_number_expected + "'100'"},
        {"QuadWithAnExponent", "quad_cutoff = 3e0\n",
         "ionmbe.cfg, line 1: quad_cutoff: " + quad_number_expected + "'3e0'"},
        {"RepeatedQuad", "quad_cutoff = 3.0\nquad_cutoff = 3.0\n",
         "ionmbe.cfg, line 2: quad_cutoff: expected each setting once, found it again (first on line 1)"},
        {"QuadNameInCapitals", "QUAD_CUTOFF = 3.0\n", "ionmbe.cfg, line 1: " + name_expected + "'QUAD_CUTOFF'"},
        // A bad line is reported before the order of the two distances.
        {"BadLineAfterATripleTooWide", "triple_cutoff = 7.0\nrule = any",
         "ionmbe.cfg, line 2: " + name_expected + "'rule'"},
    };
}

// Carries nothing but the parameter. Both tests below run once for each row of bad_cases().
class BadSettings : public ::testing::TestWithParam<bad_settings> {};

// The cluster inputs are complete, so the settings file is the only reason for the run to stop.
TEST_P(BadSettings, EndTheRunBeforeAnyJobFileNamingFileLineAndWhatWasFound) {
    const bad_settings& c = GetParam();
    scratch_dir dir;
    copy_cluster(dir);
    dir.write(cfg, c.bytes);
    const run_result r = run_ionmbe(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compares the whole stream, so a second diagnostic or a missing final newline fails as well.
    EXPECT_EQ(r.err, "ionmbe: " + c.diagnostic + "\n");
    // An exact set: the three inputs and the settings file. Anything the run created before it
    // stopped, not just a job file, would show up here.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd", cfg}));
}

// --plan must give the same status, message and files as the plain run, and must print no part of
// a plan before it refuses.
TEST_P(BadSettings, AreRefusedByThePlanAsByARun) {
    const bad_settings& c = GetParam();
    scratch_dir dir;
    copy_cluster(dir);
    dir.write(cfg, c.bytes);
    const run_result r = run_ionmbe(dir.path(), "--plan");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ionmbe: " + c.diagnostic + "\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd", cfg}));
}

// The generator replaces GoogleTest's default numeric suffix with the case name, so one row can be
// picked with a filter that ends in, for example, /DecimalComma.
INSTANTIATE_TEST_SUITE_P(Faults, BadSettings, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRun, ASettingsFileThatIsADirectoryIsRefused) {
    scratch_dir dir;
    copy_cluster(dir);
    // The path exists but is no regular file. The run must report that and not carry on with the
    // defaults as if there were no settings file.
    std::filesystem::create_directory(dir / cfg);
    const run_result r = run_ionmbe(dir.path());
    EXPECT_EQ(r.err, "ionmbe: ionmbe.cfg: cannot open for reading: expected a regular file, found a directory\n");
    EXPECT_FALSE(has_job_file(dir));
}

// The defaults written out select as no file does: the same job files, to
// the byte, as the golden files of the small cluster.
TEST(SettingsRun, TheDefaultsWrittenOutChangeNoByte) {
    scratch_dir dir;
    copy_cluster(dir);
    // Spells out the two distances and the rule; max_body and quad_cutoff stay unset.
    dir.write(cfg, "# the defaults\npair_cutoff = 6.0\ntriple_cutoff = 4.0\ntriple_rule = numbered\n");
    run_ionmbe(dir.path());
    // Starts with the inputs, the settings file and three further files the run writes; the loop
    // below adds the name of each golden file. A name that occurs in both is harmless in a set.
    std::set<std::string> expected = {"ionic_min.pdb",   "ionic.prmtop", "ionic.inpcrd", cfg,
                                      "fingerprint.dat", "filename.dat", "plan.json"};
    for (const auto& golden : std::filesystem::directory_iterator(cluster_data / "golden")) {
        const std::string name = golden.path().filename().string();
        expected.insert(name);
        // Compares contents byte for byte, with the file name in the failure message.
        EXPECT_EQ(dir.read(name), read_file(golden.path())) << name;
    }
    // Catches the opposite error too: a job file that has no golden counterpart.
    EXPECT_EQ(files_in(dir), expected);
}

// One atom per residue, `charges` in elementary charges, at `x` along the x
// axis, as a run's three inputs.
void line_of_ions(const scratch_dir& dir, const std::vector<std::string>& charges,
                  const std::vector<std::array<std::string, 3>>& xyz) {
    // The coordinate file opens with a title line and the atom count. That count comes from xyz
    // while the topology's comes from charges, so both vectors must have the same length.
    std::string pdb, inpcrd = "ions\n" + std::to_string(xyz.size()) + "\n";
    for (std::size_t a = 0; a < xyz.size(); ++a) {
        const std::string number = std::to_string(a + 1);
        // Right-aligns the residue number in four columns: "1" gets three blanks. A number of more
        // than four digits would make the unsigned subtraction wrap, so this helper is limited to
        // 9999 residues.
        pdb += pdb_record("ATOM", static_cast<int>(a + 1), " K  ", "ION", std::string(4 - number.size(), ' ') + number);
        // Fixed columns of 12 characters: "14.0000000" has 10 and gets two blanks in front. A
        // value must not be longer than 12 characters, or the subtraction wraps.
        for (const std::string& value : xyz[a]) inpcrd += std::string(12 - value.size(), ' ') + value;
        // Two atoms, that is six values, fill a line, and the last atom ends its line in either
        // case. With three atoms the breaks come after the second and the third.
        if (a % 2 == 1 || a + 1 == xyz.size()) inpcrd += '\n';
    }
    dir.write("ionic_min.pdb", pdb);
    dir.write("ionic.prmtop", topology(static_cast<int>(charges.size()), charges));
    dir.write("ionic.inpcrd", inpcrd);
}

// The number of a free-form report record that starts with `label`.
double report_value(const std::string& report, const std::string& label) {
    const std::size_t at = report.find(label);
    // A missing label gives a value far from any energy expected here, so the caller's EXPECT_NEAR
    // fails instead of the search position being used out of range.
    if (at == std::string::npos) return -999.0;
    // strtod skips the blanks after the label and stops at the first character that is not part of
    // the number, so the rest of the report does no harm.
    return std::strtod(report.c_str() + at + label.size(), nullptr);
}

// Both runs: the jobs, their outputs (every energy -100.5 with a self energy
// of -0.25, so E1 = E2 = -100.25 and each pair's two-body term is +100.25),
// the report.
std::string two_runs(const scratch_dir& dir) {
    // The order matters: the first run writes the job files, the helper then supplies finished
    // outputs for them, and only the second run can turn those into out.data. All of it happens in
    // one directory.
    run_ionmbe(dir.path());
    write_finished_outputs(dir);
    const run_result r = run_ionmbe(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.read("out.data");
}

// +1, -1, +1 elementary charges (18.2223 in the topology's unit, q) at
// x = 0, 7 and 14. With the default 6.0 no pair is selected and the
// double-counting term takes all three pairs: ele = q^2 (-1/7 + 1/14 - 1/7)
// = -332.05221729 * 3/14 = -71.1540466 kcal/mol, D = ele / 627.510009765625
// = -0.113391094094 hartree. With pair_cutoff = 7.0 (inclusive) the pairs
// 1-2 and 2-3 are selected and only 1-3 is left: ele = q^2 / 14 =
// 23.7180155 kcal/mol, D = 0.0377970313646.
TEST(SettingsRun, AWiderPairDistanceSelectsMorePairsAndLeavesTheRestToTheDoubleCounting) {
    const std::vector<std::string> charges = {"1.82223000E+01", "-1.82223000E+01", "1.82223000E+01"};
    const std::vector<std::array<std::string, 3>> xyz = {{"0.0000000", "0.0000000", "0.0000000"},
                                                         {"7.0000000", "0.0000000", "0.0000000"},
                                                         {"14.0000000", "0.0000000", "0.0000000"}};
    // Each label runs up to and including its colon, because report_value starts reading directly
    // after it.
    const std::string d_label = " The double counting ele (au):", final_label = " The QM energy of the QM zone (au):";

    // Each setting gets its own directory, so the files of the narrow run cannot influence the
    // wide one.
    scratch_dir narrow;
    line_of_ions(narrow, charges, xyz);
    const std::string by_default = two_runs(narrow);
    EXPECT_EQ(narrow.read("filename.dat"), "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion003.gjf\n");
    EXPECT_NEAR(report_value(by_default, d_label), -0.113391094094, 1e-12);
    // Three monomers at -100.25 give -300.75. The double-counting term is subtracted, and as it is
    // negative here the total rises to about -300.6366.
    EXPECT_NEAR(report_value(by_default, final_label), -300.75 + 0.113391094094, 1e-10);

    scratch_dir wide;
    line_of_ions(wide, charges, xyz);
    // Exactly the distance between neighbours, so this also tests that the limit is inclusive.
    // Residues 1 and 3, 14 apart, stay unselected.
    wide.write(cfg, "pair_cutoff = 7.0\n");
    const std::string widened = two_runs(wide);
    EXPECT_EQ(wide.read("filename.dat"),
              "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion003.gjf\ng09 ion001-ion002.gjf\ng09 ion002-ion003.gjf\n");
    EXPECT_NE(widened.find("ion    1   2two body interaction  100.2500000000"), std::string::npos) << widened;
    EXPECT_NE(widened.find("ion    2   3two body interaction  100.2500000000"), std::string::npos) << widened;
    EXPECT_NEAR(report_value(widened, d_label), 0.0377970313646, 1e-12);
    // The two selected pairs add 2 * 100.25 to -300.75, which gives -100.25; subtracting the
    // remaining term leaves about -100.2878.
    EXPECT_NEAR(report_value(widened, final_label), -300.75 + 2 * 100.25 - 0.0377970313646, 1e-10);
}

// The middle residue 3.2 from two residues 5.0 apart, numbered first: the
// numbered rule needs it numbered last; any takes the triple as it is.
TEST(SettingsRun, TheTripleRuleFromTheFileDecidesTheTripleJobs) {
    // Zero charges keep electrostatics out of it: only the geometry and the rule decide the jobs.
    const std::vector<std::string> charges = {"0.0", "0.0", "0.0"};
    // Residue 1 is sqrt(2.5^2 + 2^2) = 3.2 from both others, within the default triple distance of
    // 4.0, while residues 2 and 3 are 5.0 apart and beyond it. So just two of the three sides are
    // short, the case in which the rules differ.
    const std::vector<std::array<std::string, 3>> xyz = {{"0.0000000", "2.0000000", "0.0000000"},
                                                         {"-2.5000000", "0.0000000", "0.0000000"},
                                                         {"2.5000000", "0.0000000", "0.0000000"}};
    for (const char* rule : {"numbered", "any"}) {
        SCOPED_TRACE(rule);
        scratch_dir dir;
        line_of_ions(dir, charges, xyz);
        dir.write(cfg, std::string("triple_rule = ") + rule + "\n");
        run_ionmbe(dir.path());
        // Comparing with a std::string compares the characters; two const char* would compare
        // addresses.
        EXPECT_EQ(dir.exists("ion001-ion002-ion003.gjf"), rule == std::string("any"));
        // The job list must agree with the files: a triple is both written and listed, or neither.
        EXPECT_EQ(dir.read("filename.dat").find("ion001-ion002-ion003") != std::string::npos,
                  rule == std::string("any"));
    }
}

}  // namespace
