// Extra points (atomic number 0) in a cluster of three TIP4P-Ew waters: no
// extra point is an atom of its own water's jobs, every extra point is a
// point charge (and a field point) of the jobs of the other waters, and the
// selection measures only the nuclei. The expected job files are typed by
// hand from the coordinates and charges below.
//
// Water 1 at the origin, water 2 3.0 above it (a pair), water 3 whose nuclei
// lie 6.2 above water 2's, but whose extra point (moved towards water 2 for
// this test) lies 5.90 from water 2's oxygen: not a pair.
#include <gtest/gtest.h>

#include <memory>

#include "cluster_inputs.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

std::string tip4p_pdb() {
    std::string pdb;
    int a = 0;
    for (const char* number : {"   1", "   2", "   3"})
        for (const char* name : {" O  ", " H1 ", " H2 ", " EPW"}) pdb += pdb_record("ATOM", ++a, name, "HOH", number);
    return pdb;
}

// TIP4P-Ew: O 0, H +0.52422, extra point -1.04844, as ParmEd writes them.
std::string tip4p_prmtop() {
    std::vector<std::string> charges;
    for (int w = 0; w < 3; ++w)
        for (const char* q : {"0.00000000E+00", "9.55249411E+00", "9.55249411E+00", "-1.91049882E+01"})
            charges.push_back(q);
    return topology(12, charges) +
           "%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n"
           "       8       1       1       0       8       1       1       0       8       1\n"
           "       1       0\n";
}

const char* const tip4p_inpcrd =
    "three TIP4P-Ew waters\n    12\n"
    "   0.0000000   0.0000000   0.0000000   0.7570000   0.5860000   0.0000000\n"
    "  -0.7570000   0.5860000   0.0000000   0.0000000   0.1250000   0.0000000\n"
    "   0.0000000   0.0000000   3.0000000   0.7570000   0.5860000   3.0000000\n"
    "  -0.7570000   0.5860000   3.0000000   0.0000000   0.1250000   3.0000000\n"
    "   0.0000000   0.0000000   9.2000000   0.7570000   0.5860000   9.2000000\n"
    "  -0.7570000   0.5860000   9.2000000   0.0000000   0.1250000   8.9000000\n";

std::string energy_header(const std::string& tag) {
    return " %chk=" + tag + ".chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n \n Have a nice day\n \n  0  1\n";
}
std::string field_header(const std::string& tag) {
    return " %chk=" + tag +
           ".chk\n %nproc=6\n #p HF/6-31G* nosymm geom=allcheck guess=(read,only) prop=(read,field)\n \n";
}

// Atom records (nuclei only), charge records and field points of each water.
const char* const atoms_1 =
    "O        0.00000000    0.00000000    0.00000000\n"
    "H        0.75700000    0.58600000    0.00000000\n"
    "H       -0.75700000    0.58600000    0.00000000\n";
const char* const atoms_2 =
    "O        0.00000000    0.00000000    3.00000000\n"
    "H        0.75700000    0.58600000    3.00000000\n"
    "H       -0.75700000    0.58600000    3.00000000\n";
const char* const atoms_3 =
    "O        0.00000000    0.00000000    9.20000000\n"
    "H        0.75700000    0.58600000    9.20000000\n"
    "H       -0.75700000    0.58600000    9.20000000\n";
const char* const charges_1 =
    "       0.00000000    0.00000000    0.00000000      0.00000000\n"
    "       0.75700000    0.58600000    0.00000000      0.52422001\n"
    "      -0.75700000    0.58600000    0.00000000      0.52422001\n"
    "       0.00000000    0.12500000    0.00000000     -1.04844002\n";
const char* const charges_2 =
    "       0.00000000    0.00000000    3.00000000      0.00000000\n"
    "       0.75700000    0.58600000    3.00000000      0.52422001\n"
    "      -0.75700000    0.58600000    3.00000000      0.52422001\n"
    "       0.00000000    0.12500000    3.00000000     -1.04844002\n";
const char* const charges_3 =
    "       0.00000000    0.00000000    9.20000000      0.00000000\n"
    "       0.75700000    0.58600000    9.20000000      0.52422001\n"
    "      -0.75700000    0.58600000    9.20000000      0.52422001\n"
    "       0.00000000    0.12500000    8.90000000     -1.04844002\n";
const char* const points_2 =
    "         0.00000000    0.00000000    3.00000000\n"
    "         0.75700000    0.58600000    3.00000000\n"
    "        -0.75700000    0.58600000    3.00000000\n"
    "         0.00000000    0.12500000    3.00000000\n";
const char* const points_3 =
    "         0.00000000    0.00000000    9.20000000\n"
    "         0.75700000    0.58600000    9.20000000\n"
    "        -0.75700000    0.58600000    9.20000000\n"
    "         0.00000000    0.12500000    8.90000000\n";
const char* const points_1 =
    "         0.00000000    0.00000000    0.00000000\n"
    "         0.75700000    0.58600000    0.00000000\n"
    "        -0.75700000    0.58600000    0.00000000\n"
    "         0.00000000    0.12500000    0.00000000\n";

class Tip4pEwWaters : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("ionic_min.pdb", tip4p_pdb());
        dir.write("ionic.prmtop", tip4p_prmtop());
        dir.write("ionic.inpcrd", tip4p_inpcrd);
        working_dir here(dir.path());
        fragment_withchg(*v);
    }
    scratch_dir dir;
    std::unique_ptr<variables> v = std::make_unique<variables>();
};

TEST_F(Tip4pEwWaters, ExtraPointsAreChargesOfTheOtherWatersOnly) {
    EXPECT_EQ(dir.read("ion001.gjf"), energy_header("ion001") + atoms_1 + " \n" + charges_2 + charges_3 + " \n");
    EXPECT_EQ(dir.read("field_ion001.gjf"), field_header("ion001") + points_2 + points_3 + " \n");
    EXPECT_EQ(dir.read("ion003.gjf"), energy_header("ion003") + atoms_3 + " \n" + charges_1 + charges_2 + " \n");
    EXPECT_EQ(dir.read("field_ion003.gjf"), field_header("ion003") + points_1 + points_2 + " \n");
    EXPECT_EQ(dir.read("ion001-ion002.gjf"),
              energy_header("ion001-ion002") + atoms_1 + atoms_2 + " \n" + charges_3 + " \n");
    EXPECT_EQ(dir.read("field_ion001-ion002.gjf"), field_header("ion001-ion002") + points_3 + " \n");
}

TEST_F(Tip4pEwWaters, SelectionMeasuresNucleiOnly) {
    EXPECT_TRUE(v->conn(1, 2));
    EXPECT_FALSE(v->conn(2, 3));  // extra point 12 is 5.90 from oxygen 5, the nuclei 6.2 apart
    EXPECT_FALSE(v->conn(1, 3));
    std::set<std::string> expected = {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd", "fingerprint.dat", "plan.json"};
    for (const char* tag : {"ion001", "ion002", "ion003", "ion001-ion002"}) {
        expected.insert(std::string(tag) + ".gjf");
        expected.insert("field_" + std::string(tag) + ".gjf");
    }
    EXPECT_EQ(files_in(dir), expected);
}

TEST_F(Tip4pEwWaters, EveryWaterIsNeutral) {
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(v->net_charge(r), 0) << r;
}

}  // namespace
