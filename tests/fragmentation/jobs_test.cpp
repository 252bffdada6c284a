// The job files of a small cluster against golden files written by hand:
// residues 1 "POS" (atoms 1, 4), 2 "NEG" (atom 3) and 4 "WAT" (atoms 2, 5,
// 6), no atom in residue 3. Atom 5 has a blank second character in its
// name; atom 6 has coordinates too large for F14.8. The topology has no
// ATOMIC_NUMBER section, so each element is the second character of the
// atom name.
#include <gtest/gtest.h>

#include <memory>

#include "cluster_inputs.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

const std::set<std::string> cluster_jobs = {
    "ion001", "ion002", "ion003", "ion004", "ion001-ion002", "ion001-ion004", "ion002-ion004", "ion001-ion002-ion004",
};

class ClusterJobs : public ::testing::Test {
protected:
    void SetUp() override {
        copy_cluster(dir);
        dir.write("ion001.gjf", std::string(5000, 'x') + "\n");  // replaced, not kept beyond the new records
        working_dir here(dir.path());
        fragment_withchg(*v);
    }
    scratch_dir dir;
    std::unique_ptr<variables> v = std::make_unique<variables>();
};

TEST_F(ClusterJobs, EveryJobFileMatchesItsGoldenFile) {
    for (const std::string& tag : cluster_jobs)
        for (const std::string& name : {tag + ".gjf", "field_" + tag + ".gjf"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(dir.read(name), read_file(cluster_data / "golden" / name));
        }
}

TEST_F(ClusterJobs, WritesTheJobsOfMonomersSelectedPairsAndTriplesOnly) {
    std::set<std::string> expected = {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd", "fingerprint.dat", "plan.json"};
    for (const std::string& tag : cluster_jobs) {
        expected.insert(tag + ".gjf");
        expected.insert("field_" + tag + ".gjf");
    }
    EXPECT_EQ(files_in(dir), expected);
}

TEST_F(ClusterJobs, WritesTheFingerprintOfItsInputsAndKeepsIt) {
    const std::string expected = fingerprint_of_inputs(dir);
    EXPECT_EQ(dir.read("fingerprint.dat"), expected + "\n");
    EXPECT_EQ(v->fingerprint, expected);
}

TEST_F(ClusterJobs, LeavesTheStateOfTheReadersSelectionAndLastJob) {
    EXPECT_EQ(v->natom, 6);
    EXPECT_EQ(v->nres, 4);
    EXPECT_EQ(v->cut2, 6.0);
    EXPECT_EQ(v->cut3, 4.0);
    EXPECT_TRUE(v->conn(1, 2) && v->conn(1, 4) && v->conn(2, 4));
    EXPECT_FALSE(v->conn(2, 1) || v->conn(1, 3) || v->conn(2, 3) || v->conn(3, 4));
    EXPECT_TRUE(v->conn3(1, 2, 4));
    EXPECT_FALSE(v->conn3(1, 2, 3) || v->conn3(2, 3, 4) || v->conn3(1, 4, 2));
    // The last job, the triple, holds every atom: no background flag is left
    // among the atoms, and the others stay set.
    EXPECT_EQ(v->ncharge, 0);
    for (long m = 1; m <= 6; ++m) EXPECT_FALSE(v->bgc(m)) << m;
    EXPECT_TRUE(v->bgc(7));
    EXPECT_TRUE(v->bgc(max_atoms));
}

}  // namespace
