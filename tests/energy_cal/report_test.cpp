#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>

#include "energy_cal/energy_cal.hpp"
#include "energy_cal/steps.hpp"
#include "energy_cal_fixture.hpp"
#include "state/failure.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

// The report of the two-residue example: SCF energies -76.53748191 and
// -76.53512034, charge self energies -0.51234567 and -0.49876543, and a pair
// energy of -152.07025658 without a self energy. Line 6 carries the rounding
// of ((0 - E1(2)) - E1(1)) + E2(1, 2).
const std::string worked_report =
    "H2O   1       QM energy=    -76.53748191,charge energy=     -0.51234567     -76.02513624\n"
    "H2O   2       QM energy=    -76.53512034,charge energy=     -0.49876543     -76.03635491\n"
    "ion    1   2two body interaction   -0.0087654300 -152.0702565800  -76.0251362400  -76.0363549100\n"
    " QM one body energy:  -152.061491150000     \n"
    " The double counting ele (au):  0.000000000000000E+000\n"
    " The two body QM interaction (au): -8.765430000011065E-003\n"
    " The three body QM interaction (au):  0.000000000000000E+000\n"
    " The QM energy of the QM zone (au):  -152.070256580000     \n";

}  // namespace

class Stage2Report : public energy_cal_test {
protected:
    // The two residues of the worked example, their pair selected, and the
    // outputs of the three jobs.
    void worked_example() {
        atoms({{1, 0, 0, 0, 0.4}, {2, 2.8, 0, 0, -0.4}});
        v->conn.set(1, 2, true);
        dir.write("ion001.log", scf_done("-76.53748191") + self_energy("-0.51234567"));
        dir.write("ion002.log", scf_done("-76.53512034") + self_energy("-0.49876543"));
        dir.write("ion001-ion002.log", scf_done("-152.07025658"));
    }
};

TEST_F(Stage2Report, WorkedExampleAppendedWholeOnEveryRun) {
    worked_example();
    dir.write("out.data", " kept\n");
    run_energy_cal();
    EXPECT_EQ(dir.read("out.data"), " kept\n" + worked_report);

    // A second run over the same outputs appends an identical report.
    auto again = std::make_unique<variables>();
    std::swap(v, again);
    worked_example();
    run_energy_cal();
    EXPECT_EQ(dir.read("out.data"), " kept\n" + worked_report + worked_report);
}

// Stage 2 starts from cleared tables: the pair's output has no self-energy
// record, so a value left in its table would change the pair energy.
TEST_F(Stage2Report, TablesLeftFromBeforeDoNotChangeTheReport) {
    worked_example();
    v->energy_chg2(1, 2) = -2.0;
    run_energy_cal();
    EXPECT_EQ(dir.read("out.data"), worked_report);
}

TEST_F(Stage2Report, TriplesAndTheirSums) {
    residues(3);
    v->conn.set(1, 2, true);
    v->conn.set(1, 3, true);
    v->conn.set(2, 3, true);
    v->conn3.set(1, 2, 3, true);
    dir.write("ion001.log", scf_done("-76.75") + self_energy("-0.25"));  // E1(1) = -76.5
    dir.write("ion002.log", scf_done("-76.25"));
    dir.write("ion003.log", scf_done("-76.125"));
    dir.write("ion001-ion002.log", scf_done("-153.0"));
    dir.write("ion001-ion003.log", scf_done("-153.0") + self_energy("-0.25"));  // E2(1, 3) = -152.75
    dir.write("ion002-ion003.log", scf_done("-152.5"));
    dir.write("ion001-ion002-ion003.log", scf_done("-229.0"));
    run_energy_cal();
    // dE2: -0.25, -0.125, -0.125; dE3 = 0.375; every sum is exact in binary.
    EXPECT_EQ(dir.read("out.data"),
              "H2O   1       QM energy=    -76.75000000,charge energy=     -0.25000000     -76.50000000\n"
              "H2O   2       QM energy=    -76.25000000,charge energy=      0.00000000     -76.25000000\n"
              "H2O   3       QM energy=    -76.12500000,charge energy=      0.00000000     -76.12500000\n"
              "ion    1   2two body interaction   -0.2500000000 -153.0000000000  -76.5000000000  -76.2500000000\n"
              "ion    1   3two body interaction   -0.1250000000 -152.7500000000  -76.5000000000  -76.1250000000\n"
              "ion    2   3two body interaction   -0.1250000000 -152.5000000000  -76.2500000000  -76.1250000000\n"
              "        ion    1   2   3three body interaction    0.3750000000\n"
              " QM one body energy:  -228.875000000000     \n"
              " The double counting ele (au):  0.000000000000000E+000\n"
              " The two body QM interaction (au): -0.500000000000000     \n"
              " The three body QM interaction (au):  0.375000000000000     \n"
              " The QM energy of the QM zone (au):  -229.000000000000     \n");
    EXPECT_EQ(v->etotal, -229.0);
}

TEST_F(Stage2Report, NoResiduesGiveTheFiveSummaryRecords) {
    run_energy_cal();
    EXPECT_EQ(dir.read("out.data"),
              " QM one body energy:  0.000000000000000E+000\n"
              " The double counting ele (au):  0.000000000000000E+000\n"
              " The two body QM interaction (au):  0.000000000000000E+000\n"
              " The three body QM interaction (au):  0.000000000000000E+000\n"
              " The QM energy of the QM zone (au):  0.000000000000000E+000\n");
}

// +1 and -1 elementary charge 10.0 apart, not a selected pair.
TEST_F(Stage2Report, DoubleCountingOfPairsNotSelected) {
    atoms({{1, 0, 0, 0, 1.0}, {2, 6, 8, 0, -1.0}});
    dir.write("ion001.log", scf_done("-0.5"));
    dir.write("ion002.log", scf_done("-0.25"));
    run_energy_cal();
    constexpr double q = 18.222299575805664;
    EXPECT_EQ(v->ele, (q * -q) / 10.0);
    EXPECT_NEAR(v->ele, -33.2052202, 5e-8);
    const double d = v->ele / 627.510009765625;
    EXPECT_NEAR(d, -0.0529158414, 5e-11);
    EXPECT_EQ(v->etotal, (-0.5 + -0.25) - d);
    std::string report = dir.read("out.data");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2 + 5);  // no pair record
    EXPECT_NE(report.find(" The double counting ele (au): -5.29158414"), std::string::npos) << report;
    EXPECT_NE(report.find(" The two body QM interaction (au):  0.000000000000000E+000\n"), std::string::npos);
}

// The same two atoms with the charges a topology holding +-18.2223 leaves
// after stage 1 (each divided by the single-precision factor).
TEST_F(Stage2Report, DoubleCountingOfTopologyCharges) {
    constexpr double q = 18.2223 / 18.222299575805664;
    atoms({{1, 0, 0, 0, q}, {2, 6, 8, 0, -q}});
    dir.write("ion001.log", scf_done("-0.5"));
    dir.write("ion002.log", scf_done("-0.25"));
    run_energy_cal();
    EXPECT_NEAR(v->ele, -33.205221729, 5e-10);
    EXPECT_NEAR(v->ele / 627.510009765625, -0.05291584391, 5e-12);
    EXPECT_NE(dir.read("out.data").find(" The double counting ele (au): -5.29158439"), std::string::npos);
}

// The sum runs over the atoms of each residue in ascending index, residue
// pairs in order, wherever the atoms stand in the structure, and skips
// selected pairs and atoms of no residue 1..nres.
TEST_F(Stage2Report, DoubleCountingOrderOfAdditions) {
    atoms({{2, 0, 0, 7, 0.3},
           {1, 0, 0, 0, 0.7},
           {3, 0, 9, 0, -0.6},
           {4, 0, 0, 0, 5.0},
           {1, 1, 0, 0, -0.2},
           {3, 0, 30, 0, 0.1}});
    v->nres = 3;  // the atom of residue 4 is outside the residues
    v->conn.set(1, 3, true);
    for (int i = 1; i <= 3; ++i) dir.write("ion00" + std::to_string(i) + ".log", scf_done("-1.0"));
    dir.write("ion001-ion003.log", scf_done("-2.0"));
    run_energy_cal();
    auto c = [&](long a) { return v->charge(a); };
    auto r = [&](long a, long b) {
        const double dx = v->coord(a, 1) - v->coord(b, 1), dy = v->coord(a, 2) - v->coord(b, 2),
                     dz = v->coord(a, 3) - v->coord(b, 3);
        return std::sqrt((dx * dx + dy * dy) + dz * dz);
    };
    double ele = 0.0;
    for (auto [k, l] : {std::pair{2, 1}, {5, 1}, {1, 3}, {1, 6}})  // (1, 2), then (2, 3)
        ele = (c(k) * c(l)) / r(k, l) + ele;
    EXPECT_EQ(v->ele, ele);
}

// An extra point (atomic number 0) is a charge of the sum like any other
// atom, in its place among its residue's atoms.
TEST_F(Stage2Report, DoubleCountingCountsExtraPoints) {
    atoms({{1, 0, 0, 0, 1.0}, {2, 6, 8, 0, 0.5}, {2, 6, 8, 1, -1.5}});
    v->atomic_numbers_given = true;
    v->atomic_number(1) = 11;
    v->atomic_number(2) = 8;
    v->atomic_number(3) = 0;
    dir.write("ion001.log", scf_done("-0.5"));
    dir.write("ion002.log", scf_done("-0.25"));
    run_energy_cal();
    constexpr double q = 18.222299575805664;
    EXPECT_EQ(v->ele, ((q * 1.0) * (q * -1.5)) / std::sqrt(101.0) + ((q * 1.0) * (q * 0.5)) / 10.0);
}

// The report reaches out.data in one write: a write that fails part-way
// leaves the file as it was before the run.
TEST_F(Stage2Report, FailedWriteLeavesNoPartialReport) {
    residues(1);
    dir.write("ion001.log", scf_done("-1.0"));
    const std::string earlier(100, 'x');
    dir.write("out.data", earlier);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string msg;
    try {
        run_energy_cal();
    } catch (const failure& e) {
        msg = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(msg.find("out.data"), std::string::npos) << msg;
    EXPECT_EQ(dir.read("out.data"), earlier);
}
