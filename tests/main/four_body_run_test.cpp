// Whole runs with max_body = 4 on a cluster of five residues of one atom,
// against a job list, tetramer jobs and a report written by hand:
// residues 1 to 4 on a line 3.0 apart (in contact within quad_cutoff one
// after the other: one tetramer), residue 5 at (0, 5, 0) beside them (a pair
// with 1 and 2, in contact with none).
//
// By the default rules the pairs are 1-2, 1-3, 1-5, 2-3, 2-4, 2-5 and 3-4
// (1-4 is 9.0 apart) and no triple is taken; the tetramer 1-2-3-4 brings the
// pair 1-4 and its four triples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"

using namespace ionmbe::testing;

namespace {

// Oxygens of residues WAT, without charge but residue 5 (+1, 18.2223 in the
// topology's unit, so its jobs carry a net charge of 1).
void write_cluster(const scratch_dir& dir, const std::vector<std::string>& charges) {
    std::string pdb;
    for (int a = 1; a <= 5; ++a) pdb += pdb_record("ATOM", a, " O  ", "WAT", "   " + std::to_string(a));
    dir.write("ionic_min.pdb", pdb);
    dir.write("ionic.prmtop", topology(5, charges));
    dir.write("ionic.inpcrd",
              "five residues\n    5\n"
              "   0.0000000   0.0000000   0.0000000   3.0000000   0.0000000   0.0000000\n"
              "   6.0000000   0.0000000   0.0000000   9.0000000   0.0000000   0.0000000\n"
              "   0.0000000   5.0000000   0.0000000\n");
}

const std::vector<std::string> neutral_but_five = {"0.0", "0.0", "0.0", "0.0", "1.82223000E+01"};

const std::string three_body_list =
    "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion003.gjf\ng09 ion004.gjf\ng09 ion005.gjf\n"
    "g09 ion001-ion002.gjf\ng09 ion001-ion003.gjf\ng09 ion001-ion005.gjf\ng09 ion002-ion003.gjf\n"
    "g09 ion002-ion004.gjf\ng09 ion002-ion005.gjf\ng09 ion003-ion004.gjf\n";

// The pair and triples of the tetramer among the others, each kind in
// lexicographic order, then the tetramer.
const std::string four_body_list =
    "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion003.gjf\ng09 ion004.gjf\ng09 ion005.gjf\n"
    "g09 ion001-ion002.gjf\ng09 ion001-ion003.gjf\ng09 ion001-ion004.gjf\ng09 ion001-ion005.gjf\n"
    "g09 ion002-ion003.gjf\ng09 ion002-ion004.gjf\ng09 ion002-ion005.gjf\ng09 ion003-ion004.gjf\n"
    "g09 ion001-ion002-ion003.gjf\ng09 ion001-ion002-ion004.gjf\ng09 ion001-ion003-ion004.gjf\n"
    "g09 ion002-ion003-ion004.gjf\n"
    "g09 ion001-ion002-ion003-ion004.gjf\n";

// The tetramer's jobs: its four atoms, and residue 5 as the one point
// charge (3X,3F14.8,F16.8; the topology's 18.2223 divided by 18.2223 in
// single precision, 1.0000000233) and field point (5X,3F14.8).
const std::string tetramer_job =
    " %chk=ion001-ion002-ion003-ion004.chk\n"
    " %nproc=6\n"
    " #p HF/6-31G* nosymm SCF=tight charge\n"
    " \n"
    " Have a nice day\n"
    " \n"
    "  0  1\n"
    "O        0.00000000    0.00000000    0.00000000\n"
    "O        3.00000000    0.00000000    0.00000000\n"
    "O        6.00000000    0.00000000    0.00000000\n"
    "O        9.00000000    0.00000000    0.00000000\n"
    " \n"
    "       0.00000000    5.00000000    0.00000000      1.00000002\n"
    " \n";
const std::string tetramer_field_job =
    " %chk=ion001-ion002-ion003-ion004.chk\n"
    " %nproc=6\n"
    " #p HF/6-31G* nosymm geom=allcheck guess=(read,only) prop=(read,field)\n"
    " \n"
    "         0.00000000    5.00000000    0.00000000\n"
    " \n";

// The SCF energy of each job; every self energy is -0.25, so that each
// corrected energy E is the SCF energy + 0.25. They are made from
//   E1 = -10.5, -20.25, -30.125, -40.0625, -50.0;
//   dE2 = -0.5 (1-2), -0.25 (1-3), -0.125 (1-4), -0.0625 (1-5), -0.5 (2-3),
//         -0.25 (2-4), -0.03125 (2-5), -0.5 (3-4);
//   dE3 = 0.125 (1-2-3), 0.0625 (1-2-4), 0.0625 (1-3-4), 0.125 (2-3-4);
//   dE4 = -0.03125 (1-2-3-4);
// each E the sum of the increments of its sub-fragments and its own, e.g.
// E3(1, 2, 3) = -60.875 - 1.25 + 0.125 = -62.0 and E4 = -100.9375 - 2.125 +
// 0.375 - 0.03125 = -102.71875. Every sum is exact in binary.
const std::map<std::string, std::string> scf = {
    {"ion001", "-10.75"},
    {"ion002", "-20.5"},
    {"ion003", "-30.375"},
    {"ion004", "-40.3125"},
    {"ion005", "-50.25"},
    {"ion001-ion002", "-31.5"},
    {"ion001-ion003", "-41.125"},
    {"ion001-ion004", "-50.9375"},
    {"ion001-ion005", "-60.8125"},
    {"ion002-ion003", "-51.125"},
    {"ion002-ion004", "-60.8125"},
    {"ion002-ion005", "-70.53125"},
    {"ion003-ion004", "-70.9375"},
    {"ion001-ion002-ion003", "-62.25"},
    {"ion001-ion002-ion004", "-71.875"},
    {"ion001-ion003-ion004", "-81.75"},
    {"ion002-ion003-ion004", "-91.8125"},
    {"ion001-ion002-ion003-ion004", "-102.96875"},
};

void write_outputs(const scratch_dir& dir) {
    for (const auto& [tag, energy] : scf) dir.write(tag + ".log", self_energy("-0.25") + scf_done(energy));
}

const std::string monomer_records =
    "H2O   1       QM energy=    -10.75000000,charge energy=     -0.25000000     -10.50000000\n"
    "H2O   2       QM energy=    -20.50000000,charge energy=     -0.25000000     -20.25000000\n"
    "H2O   3       QM energy=    -30.37500000,charge energy=     -0.25000000     -30.12500000\n"
    "H2O   4       QM energy=    -40.31250000,charge energy=     -0.25000000     -40.06250000\n"
    "H2O   5       QM energy=    -50.25000000,charge energy=     -0.25000000     -50.00000000\n";

// One record per tetramer after the triples, the four-body sum after the
// three-body one; the QM zone: ((-150.9375 - 2.21875) + 0.375) - 0.03125.
const std::string four_body_report =
    monomer_records +
    "ion    1   2two body interaction   -0.5000000000  -31.2500000000  -10.5000000000  -20.2500000000\n"
    "ion    1   3two body interaction   -0.2500000000  -40.8750000000  -10.5000000000  -30.1250000000\n"
    "ion    1   4two body interaction   -0.1250000000  -50.6875000000  -10.5000000000  -40.0625000000\n"
    "ion    1   5two body interaction   -0.0625000000  -60.5625000000  -10.5000000000  -50.0000000000\n"
    "ion    2   3two body interaction   -0.5000000000  -50.8750000000  -20.2500000000  -30.1250000000\n"
    "ion    2   4two body interaction   -0.2500000000  -60.5625000000  -20.2500000000  -40.0625000000\n"
    "ion    2   5two body interaction   -0.0312500000  -70.2812500000  -20.2500000000  -50.0000000000\n"
    "ion    3   4two body interaction   -0.5000000000  -70.6875000000  -30.1250000000  -40.0625000000\n"
    "        ion    1   2   3three body interaction    0.1250000000\n"
    "        ion    1   2   4three body interaction    0.0625000000\n"
    "        ion    1   3   4three body interaction    0.0625000000\n"
    "        ion    2   3   4three body interaction    0.1250000000\n"
    "                ion    1   2   3   4four body interaction   -0.0312500000\n"
    " QM one body energy:  -150.937500000000     \n"
    " The double counting ele (au):  0.000000000000000E+000\n"
    " The two body QM interaction (au):  -2.21875000000000     \n"
    " The three body QM interaction (au):  0.375000000000000     \n"
    " The four body QM interaction (au): -3.125000000000000E-002\n"
    " The QM energy of the QM zone (au):  -152.812500000000     \n";

// The same outputs, read as today: no pair 1-4, no triple, no tetramer.
const std::string three_body_report =
    monomer_records +
    "ion    1   2two body interaction   -0.5000000000  -31.2500000000  -10.5000000000  -20.2500000000\n"
    "ion    1   3two body interaction   -0.2500000000  -40.8750000000  -10.5000000000  -30.1250000000\n"
    "ion    1   5two body interaction   -0.0625000000  -60.5625000000  -10.5000000000  -50.0000000000\n"
    "ion    2   3two body interaction   -0.5000000000  -50.8750000000  -20.2500000000  -30.1250000000\n"
    "ion    2   4two body interaction   -0.2500000000  -60.5625000000  -20.2500000000  -40.0625000000\n"
    "ion    2   5two body interaction   -0.0312500000  -70.2812500000  -20.2500000000  -50.0000000000\n"
    "ion    3   4two body interaction   -0.5000000000  -70.6875000000  -30.1250000000  -40.0625000000\n"
    " QM one body energy:  -150.937500000000     \n"
    " The double counting ele (au):  0.000000000000000E+000\n"
    " The two body QM interaction (au):  -2.09375000000000     \n"
    " The three body QM interaction (au):  0.000000000000000E+000\n"
    " The QM energy of the QM zone (au):  -153.031250000000     \n";

TEST(FourBodyRun, TheJobListTheTetramerJobsAndTheReportOfOneTetramer) {
    scratch_dir dir;
    write_cluster(dir, neutral_but_five);
    dir.write("ionmbe.cfg", "max_body = 4\n");
    const run_result first = run_ionmbe(dir.path());
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err,
              "ionmbe: ion001.log: job output not found (18 of the 18 outputs listed in filename.dat are "
              "missing)\n");
    EXPECT_EQ(dir.read("filename.dat"), four_body_list);
    EXPECT_EQ(dir.read("ion001-ion002-ion003-ion004.gjf"), tetramer_job);
    EXPECT_EQ(dir.read("field_ion001-ion002-ion003-ion004.gjf"), tetramer_field_job);
    for (const auto& [tag, energy] : scf) EXPECT_TRUE(dir.exists(tag + ".gjf") && dir.exists("field_" + tag + ".gjf"));

    write_outputs(dir);
    const run_result second = run_ionmbe(dir.path());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(dir.read("out.data"), four_body_report);
}

// Without the file, or with max_body = 3 and any quad_cutoff, the run is
// today's: the same job list and report, whatever outputs lie beside it.
TEST(FourBodyRun, ThreeBodiesWriteTodaysJobsAndReport) {
    for (const char* cfg : {"", "max_body = 3\n", "quad_cutoff = 5.0\n", "max_body = 3\nquad_cutoff = 3.0\n"}) {
        SCOPED_TRACE(cfg);
        scratch_dir dir;
        write_cluster(dir, neutral_but_five);
        if (*cfg) dir.write("ionmbe.cfg", cfg);
        write_outputs(dir);
        const run_result r = run_ionmbe(dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("filename.dat"), three_body_list);
        EXPECT_EQ(dir.read("out.data"), three_body_report);
    }
}

double report_value(const std::string& report, const std::string& label) {
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return -999.0;
    return std::strtod(report.c_str() + at + label.size(), nullptr);
}

// The pair 1-4 that the tetramer brings is computed, so its Coulomb energy
// leaves the double-counting term: with +1 on residue 1 and -1 on residue
// 4 (and residue 5 as before), the terms differ by q1 q4 / 9.0 / 627.51.
TEST(FourBodyRun, APairOfATetramerLeavesTheDoubleCounting) {
    const std::vector<std::string> charges = {"1.82223000E+01", "0.0", "0.0", "-1.82223000E+01", "1.82223000E+01"};
    const std::string label = " The double counting ele (au):";
    double d[2] = {};
    for (int four = 0; four < 2; ++four) {
        scratch_dir dir;
        write_cluster(dir, charges);
        dir.write("ionmbe.cfg", four ? "max_body = 4\n" : "max_body = 3\n");
        write_outputs(dir);
        const run_result r = run_ionmbe(dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        d[four] = report_value(dir.read("out.data"), label);
    }
    constexpr double q = 18.2223;
    EXPECT_NEAR(d[0] - d[1], -(q * q) / 9.0 / 627.510009765625, 1e-13);
    // Left in both: 4-5, 9.0 and 5.0 along the axes, -q^2 / sqrt(106).
    EXPECT_NEAR(d[1], -(q * q) / std::sqrt(106.0) / 627.510009765625, 1e-13);
}

}  // namespace
