/*
 * Checks job tags, the text of filename.dat, the zeroing of the energy tables and the rescaling of
 * charges. A tag such as ion001-ion002 names a job, and the list gives that job one g09 line,
 * monomers ahead of pairs and pairs ahead of triples. The fixture supplies the scratch directory
 * and the variables the steps work on.
 */
#include <gtest/gtest.h>

#include "energy_cal/steps.hpp"
#include "energy_cal_fixture.hpp"
#include "state/fragments.hpp"
#include "textio/job_tag.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

TEST(Stage2JobTag, ThreeDigitsPerResidueJoinedByDash) {
    EXPECT_EQ(job_tag({1}), "ion001");
    EXPECT_EQ(job_tag({7}), "ion007");
    EXPECT_EQ(job_tag({10}), "ion010");
    EXPECT_EQ(job_tag({123}), "ion123");
    EXPECT_EQ(job_tag({3, 12}), "ion003-ion012");
    EXPECT_EQ(job_tag({1, 2, 5}), "ion001-ion002-ion005");
}

using Stage2JobList = energy_cal_test;

TEST_F(Stage2JobList, MonomersThenSelectedPairsThenSelectedTriples) {
    residues(3);
    v->conn.set(1, 2, true);
    v->conn.set(1, 3, true);
    v->conn.set(2, 3, true);
    v->conn3.set(1, 2, 3, true);
    write_job_list(*v);
    EXPECT_EQ(dir.read("filename.dat"),
              "g09 ion001.gjf\n"
              "g09 ion002.gjf\n"
              "g09 ion003.gjf\n"
              "g09 ion001-ion002.gjf\n"
              "g09 ion001-ion003.gjf\n"
              "g09 ion002-ion003.gjf\n"
              "g09 ion001-ion002-ion003.gjf\n");

    // A second, shorter list replaces the first entirely.
    auto second = std::make_unique<variables>();
    // Setting nres is enough to get a monomer line; no atoms are set up here.
    second->nres = 1;
    write_job_list(*second);
    EXPECT_EQ(dir.read("filename.dat"), "g09 ion001.gjf\n");
}

TEST_F(Stage2JobList, OnlySelectedPairsAreListed) {
    residues(4);
    v->conn.set(2, 4, true);
    write_job_list(*v);
    EXPECT_EQ(dir.read("filename.dat"),
              "g09 ion001.gjf\ng09 ion002.gjf\ng09 ion003.gjf\ng09 ion004.gjf\ng09 ion002-ion004.gjf\n");
}

TEST_F(Stage2JobList, NoResiduesGiveAnEmptyList) {
    write_job_list(*v);
    // The file is created even when there is nothing to list.
    EXPECT_TRUE(dir.exists("filename.dat"));
    EXPECT_EQ(dir.read("filename.dat"), "");
}

TEST_F(Stage2JobList, ResidueIndicesOfThreeDigits) {
    residues(123);
    write_job_list(*v);
    std::string list = dir.read("filename.dat");
    // A line such as "g09 ion010.gjf" takes 14 characters plus its line feed, so line n starts at
    // offset (n - 1) * 15.
    EXPECT_EQ(list.size(), 123u * 15u);
    EXPECT_EQ(list.substr(9 * 15, 15), "g09 ion010.gjf\n");
    EXPECT_EQ(list.substr(122 * 15), "g09 ion123.gjf\n");
}

using Stage2EnergyTables = energy_cal_test;

TEST_F(Stage2EnergyTables, ClearedToZero) {
    v->efragment(1) = -76.0;
    // High indices are set beside low ones, so clearing just the start of a table would be
    // noticed.
    v->efragment_chg(500) = -1.0;
    v->energy2(1, 2) = -152.0;
    v->energy_chg2(499, 500) = -2.0;
    v->etotal = 5.0;
    clear_energy_tables(*v);
    EXPECT_EQ(v->efragment(1), 0.0);
    EXPECT_EQ(v->efragment_chg(500), 0.0);
    EXPECT_EQ(v->energy2(1, 2), 0.0);
    EXPECT_EQ(v->energy_chg2(499, 500), 0.0);
    EXPECT_EQ(v->etotal, 0.0);
}

using Stage2ScaleCharges = energy_cal_test;

TEST_F(Stage2ScaleCharges, ChargesBackInTopologyUnit) {
    atoms({{1, 0, 0, 0, 1.0}, {2, 10, 0, 0, -0.5}});
    scale_charges(*v);
    // The factor is 18.2223 rounded to single precision and widened to double; multiplying by the
    // double 18.2223 would fail this exact comparison.
    EXPECT_EQ(v->charge(1), 18.222299575805664);
    EXPECT_EQ(v->charge(2), -9.111149787902832);
}
