#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "run_helpers.hpp"

using namespace ionmbe::testing;

namespace {

// The small cluster: residues 1, 2 and 4 touch one another (three pairs and
// the triple 1-2-4 are selected); no atom carries residue 3, so the pairs
// left out all involve it and the double-counting term is 0.0.
const char* const job_list =
    "g09 ion001.gjf\n"
    "g09 ion002.gjf\n"
    "g09 ion003.gjf\n"
    "g09 ion004.gjf\n"
    "g09 ion001-ion002.gjf\n"
    "g09 ion001-ion004.gjf\n"
    "g09 ion002-ion004.gjf\n"
    "g09 ion001-ion002-ion004.gjf\n";

void write_outputs(const scratch_dir& dir) {
    const std::string head = " Entering Gaussian System, Link 0=g09\n";
    const std::string tail = " Normal termination of Gaussian 09\n";
    dir.write("ion001.log", head + self_energy("-0.25") + scf_done("-161.75") + tail);
    dir.write("ion002.log", head + self_energy("-0.5") + scf_done("-459.5") + tail);
    dir.write("ion003.log", head + " Error termination via Lnk1e\n");  // a fragment without atoms
    dir.write("ion004.log", head + self_energy("0.125") + scf_done("-75.5") + scf_done("-76.0") + tail);
    dir.write("ion001-ion002.log", head + self_energy("-0.25") + scf_done("-620.875") + tail);
    dir.write("ion001-ion004.log", head + scf_done("-237.75") + tail);
    dir.write("ion002-ion004.log", head + scf_done("-535.25") + tail);
    dir.write("ion001-ion002-ion004.log", head + scf_done("-696.875") + tail);
}

// E1 = -161.5, -459.0, 0.0, -76.125; E2 = -620.625, -237.75, -535.25;
// E3 = -696.875. Each dE2 is -0.125, dE3 is 0.125; every sum is exact.
const std::string report =
    "H2O   1       QM energy=   -161.75000000,charge energy=     -0.25000000    -161.50000000\n"
    "H2O   2       QM energy=   -459.50000000,charge energy=     -0.50000000    -459.00000000\n"
    "H2O   3       QM energy=      0.00000000,charge energy=      0.00000000       0.00000000\n"
    "H2O   4       QM energy=    -76.00000000,charge energy=      0.12500000     -76.12500000\n"
    "ion    1   2two body interaction   -0.1250000000 -620.6250000000 -161.5000000000 -459.0000000000\n"
    "ion    1   4two body interaction   -0.1250000000 -237.7500000000 -161.5000000000  -76.1250000000\n"
    "ion    2   4two body interaction   -0.1250000000 -535.2500000000 -459.0000000000  -76.1250000000\n"
    "        ion    1   2   4three body interaction    0.1250000000\n"
    " QM one body energy:  -696.625000000000     \n"
    " The double counting ele (au):  0.000000000000000E+000\n"
    " The two body QM interaction (au): -0.375000000000000     \n"
    " The three body QM interaction (au):  0.125000000000000     \n"
    " The QM energy of the QM zone (au):  -696.875000000000     \n";

// Appends to the outputs of `tags` the record with which the tools mark an
// output with the fingerprint of the inputs its job was written from.
void mark_outputs(const scratch_dir& dir, std::initializer_list<const char*> tags, const std::string& fingerprint) {
    for (const char* tag : tags) {
        const std::string name = std::string(tag) + ".log";
        dir.write(name, dir.read(name) + " Input fingerprint: " + fingerprint + "\n");
    }
}

}  // namespace

TEST(Stage2Workflow, FirstRunWritesTheJobsThenEachLaterRunAppendsOneReport) {
    scratch_dir dir;
    copy_cluster(dir);

    run_result first = run_ionmbe(dir.path());
    EXPECT_NE(first.status, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_NE(first.err.find("ion001.log"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("8 of the 8"), std::string::npos) << first.err;
    std::set<std::string> expected = {"ionic_min.pdb",   "ionic.prmtop", "ionic.inpcrd",
                                      "fingerprint.dat", "plan.json",    "filename.dat"};
    for (const char* tag : {"ion001", "ion002", "ion003", "ion004", "ion001-ion002", "ion001-ion004", "ion002-ion004",
                            "ion001-ion002-ion004"}) {
        expected.insert(std::string(tag) + ".gjf");
        expected.insert("field_" + std::string(tag) + ".gjf");
    }
    EXPECT_EQ(files_in(dir), expected);  // in particular no out.data
    EXPECT_EQ(dir.read("filename.dat"), job_list);

    write_outputs(dir);
    run_result second = run_ionmbe(dir.path());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(dir.read("filename.dat"), job_list);
    EXPECT_EQ(dir.read("out.data"), report);

    run_result third = run_ionmbe(dir.path());
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(dir.read("out.data"), report + report);
}

// Outputs marked with the fingerprint of this run's inputs are read, and so
// is one without the mark (a job run by hand); once an input has changed, a
// marked output is refused until its job has been computed again.
TEST(Stage2Workflow, OutputsComputedFromOtherInputsAreRefusedUntilComputedAgain) {
    scratch_dir dir;
    copy_cluster(dir);
    ASSERT_NE(run_ionmbe(dir.path()).status, 0);  // the first run lists the jobs
    const std::string first = fingerprint_of_inputs(dir);
    ASSERT_EQ(dir.read("fingerprint.dat"), first + "\n");
    write_outputs(dir);
    mark_outputs(
        dir, {"ion001", "ion002", "ion003", "ion001-ion002", "ion001-ion004", "ion002-ion004", "ion001-ion002-ion004"},
        first);  // all but ion004.log
    run_result second = run_ionmbe(dir.path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(dir.read("out.data"), report);

    // Atom 1 moved by 0.5 along z: every output now stands for other inputs.
    const std::string inpcrd = dir.read("ionic.inpcrd");
    dir.write("ionic.inpcrd", inpcrd.substr(0, inpcrd.find('\n', 10) + 1) + "   0.0000000   0.0000000   0.5000000" +
                                  inpcrd.substr(inpcrd.find('\n', 10) + 37));
    const std::string moved = fingerprint_of_inputs(dir);
    ASSERT_NE(moved, first);
    run_result third = run_ionmbe(dir.path());
    EXPECT_NE(third.status, 0);
    EXPECT_EQ(third.err,
              "ionmbe: ion001.log, line 5: the inputs changed since the job was computed: expected the "
              "input fingerprint " +
                  moved + " of fingerprint.dat, found " + first + "; run ion001.gjf again\n");
    EXPECT_EQ(dir.read("fingerprint.dat"), moved + "\n");
    EXPECT_EQ(dir.read("out.data"), report);

    // Computed again: each job's output replaced by one with the new mark.
    write_outputs(dir);
    mark_outputs(dir,
                 {"ion001", "ion002", "ion003", "ion004", "ion001-ion002", "ion001-ion004", "ion002-ion004",
                  "ion001-ion002-ion004"},
                 moved);
    run_result fourth = run_ionmbe(dir.path());
    EXPECT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_EQ(dir.read("out.data"), report + report);
}
