// The three readers of stage 1, run on small files in a scratch directory.
#include <gtest/gtest.h>

#include <memory>

#include "cluster_inputs.hpp"
#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

class Stage1Reader : public ::testing::Test {
protected:
    std::string failure_of(auto&& step) {
        working_dir here(dir.path());
        try {
            step(*v);
        } catch (const failure& e) {
            return e.what();
        }
        return "(no failure)";
    }
    scratch_dir dir;
    std::unique_ptr<variables> v = std::make_unique<variables>();
};

TEST_F(Stage1Reader, StructureTakesAtomRecordsOnlyAcrossModels) {
    dir.write("ionic_min.pdb", "REMARK   two models\nMODEL        1\n" + pdb_record("ATOM", 1, " O  ", "WAT", "   1") +
                                   pdb_record("HETATM", 2, " NA ", "POS", "   2") +
                                   pdb_record("atom", 3, " N  ", "XXX", "   3") + "TER\nENDMDL\nEND\nMODEL        2\n" +
                                   pdb_record("ATOMX", 4, "H   ", "HOH", "   1") +
                                   pdb_record("ATOM", 5, " CL ", "NEG", " 1 2") + "END\n");
    working_dir here(dir.path());
    structure_counts counts = read_structure(*v);
    EXPECT_EQ(counts.atom, 3);
    EXPECT_EQ(counts.hetatm, 1);
    EXPECT_EQ(v->atomname(1), " O  ");
    EXPECT_EQ(v->atomname(2), "H   ");
    EXPECT_EQ(v->atomname(3), " CL ");
    EXPECT_EQ(v->resnum(1), 1);
    EXPECT_EQ(v->resnum(2), 1);
    EXPECT_EQ(v->resnum(3), 12);  // blanks inside the field are ignored
    EXPECT_EQ(v->resnum(4), 0);
    EXPECT_EQ(v->resname(1), "HOH");  // the later record of residue 1 wins
    EXPECT_EQ(v->resname(12), "NEG");
    EXPECT_EQ(v->resname(2), std::string_view("\0\0\0", 3));  // HETATM records leave no trace
    EXPECT_EQ(v->resname(3), std::string_view("\0\0\0", 3));
}

TEST_F(Stage1Reader, TopologyReadsTheAtomCountAndSevenChargesFromTwoRecords) {
    // Sections recognised only by a capital flag at column 1; trailing
    // blanks after the name do not matter.
    std::string text = topology(7, {"1.82223000E+01", "-1.82223000E+01", "0.00000000E+00", "3.64446000E+01", "1.5",
                                    "-2.5E-1", "9.11115000E+00"});
    std::size_t at = text.find("%FLAG CHARGE");
    text.replace(at, 12, "%FLAG CHARGE   ");
    text += "%flag charge\n%FORMAT(5E16.8)\n  9.00000000E+00\n";
    text += "   %FLAG CHARGE\n  9.00000000E+00\n";
    dir.write("ionic.prmtop", text);
    working_dir here(dir.path());
    read_topology(*v);
    const double factor = 18.222299575805664;
    EXPECT_EQ(v->natom, 7);
    EXPECT_EQ(v->charge.bound(), 7);
    EXPECT_EQ(v->coord.bound1(), 7);
    EXPECT_EQ(v->charge(1), 18.2223 / factor);
    EXPECT_GT(v->charge(1), 1.0);
    EXPECT_EQ(v->charge(2), -18.2223 / factor);
    EXPECT_EQ(v->charge(3), 0.0);
    EXPECT_EQ(v->charge(4), 36.4446 / factor);
    EXPECT_EQ(v->charge(5), 1.5 / factor);
    EXPECT_EQ(v->charge(6), -0.25 / factor);
    EXPECT_EQ(v->charge(7), 9.11115 / factor);  // the second record, two values
    EXPECT_EQ(v->coord(7, 3), 0.0);
}

TEST_F(Stage1Reader, TopologyTruncatedInsideTheChargesNamesTheFile) {
    dir.write("ionic.prmtop", topology(7, {"1.0", "2.0", "3.0", "4.0", "5.0"}));
    EXPECT_NE(failure_of(read_topology).find("ionic.prmtop"), std::string::npos);
}

TEST_F(Stage1Reader, CoordinatesFillTheirColumnsAndTheBoxLineIsIgnored) {
    v->natom = 3;
    v->coord.allocate(3);
    v->resnum(1) = 2;
    v->resnum(2) = 1;
    v->resnum(3) = 5;
    dir.write("ionic.inpcrd",
              "title\n    99  0.1000000E+01\n"
              "123456.70000-12345.60000   0.5000000  -1.2500000   2.0000000   3.0000000\n"
              "   4.0000000   5.0000000   6.0000000\n"
              "  30.0000000  30.0000000  30.0000000  90.0000000  90.0000000  90.0000000\n");
    working_dir here(dir.path());
    EXPECT_EQ(residue_count(*v), 5);  // the residue number of the last atom
    read_coordinates(*v);
    double expected[3][3] = {{123456.7, -12345.6, 0.5}, {-1.25, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    for (int a = 1; a <= 3; ++a)
        for (int axis = 1; axis <= 3; ++axis) EXPECT_EQ(v->coord(a, axis), expected[a - 1][axis - 1]) << a << axis;
}

TEST_F(Stage1Reader, CoordinatesTooFewValuesNameTheFile) {
    v->natom = 3;
    v->coord.allocate(3);
    v->resnum(3) = 1;
    dir.write("ionic.inpcrd",
              "title\n     3\n   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n");
    EXPECT_NE(failure_of(read_coordinates).find("ionic.inpcrd"), std::string::npos);
}

}  // namespace
