// The three readers of stage 1, each given its input as bytes in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cluster_inputs.hpp"
#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

// Hands back the message of a failure so that a test can search it for a file name. Only the type
// failure is caught, so another exception still ends the test as an error. The text returned when
// nothing is thrown contains no file name, so a search for one fails then too.
std::string failure_of(auto&& step) {
    try {
        step();
    } catch (const failure& e) {
        return e.what();
    }
    return "(no failure)";
}

structure_data structure_of(const std::string& text) {
    record_reader in = record_reader::of_bytes(text, "ionic_min.pdb");
    return read_structure(in);
}

topology_data topology_of(const std::string& text, const structure_data& pdb = {}) {
    record_reader in = record_reader::of_bytes(text, "ionic.prmtop");
    return read_topology(in, pdb);
}

table2<double> coordinates_of(const std::string& text, std::int32_t natom) {
    record_reader in = record_reader::of_bytes(text, "ionic.inpcrd");
    return read_coordinates(in, natom);
}

TEST(Stage1Reader, StructureTakesAtomRecordsOnlyAcrossModels) {
    const structure_data pdb =
        structure_of("REMARK   two models\nMODEL        1\n" + pdb_record("ATOM", 1, " O  ", "WAT", "   1") +
                     pdb_record("HETATM", 2, " NA ", "POS", "   2") + pdb_record("atom", 3, " N  ", "XXX", "   3") +
                     "TER\nENDMDL\nEND\nMODEL        2\n" + pdb_record("ATOMX", 4, "H   ", "HOH", "   1") +
                     pdb_record("ATOM", 5, " CL ", "NEG", " 1 2") + "END\n");
    // Records 1, 4 and 5 count: "ATOMX" is taken as an atom record, lower-case "atom" is not.
    // Atoms are numbered on through TER, ENDMDL and END, so atoms 2 and 3 come from the second
    // model.
    EXPECT_EQ(pdb.count.atom, 3);
    EXPECT_EQ(pdb.count.hetatm, 1);
    EXPECT_EQ(pdb.atomname(1), " O  ");
    EXPECT_EQ(pdb.atomname(2), "H   ");
    EXPECT_EQ(pdb.atomname(3), " CL ");
    EXPECT_EQ(pdb.resnum(1), 1);
    EXPECT_EQ(pdb.resnum(2), 1);
    EXPECT_EQ(pdb.resnum(3), 12);  // blanks inside the field are ignored
    // One past the last atom: neither the HETATM nor the lower-case record may have filled a slot.
    EXPECT_EQ(pdb.resnum(4), 0);
    EXPECT_EQ(pdb.resname(1), "HOH");  // the later record of residue 1 wins
    EXPECT_EQ(pdb.resname(12), "NEG");
    EXPECT_EQ(pdb.resname(2), std::string_view("\0\0\0", 3));  // HETATM records leave no trace
    // Residue 3 is named only by the lower-case record. The length 3 is spelled out because a view
    // made from the bare literal would end at its first NUL.
    EXPECT_EQ(pdb.resname(3), std::string_view("\0\0\0", 3));
}

TEST(Stage1Reader, TopologyReadsTheAtomCountAndSevenChargesFromTwoRecords) {
    // Sections recognised only by a capital flag at column 1; trailing
    // blanks after the name do not matter.
    std::string text = topology(7, {"1.82223000E+01", "-1.82223000E+01", "0.00000000E+00", "3.64446000E+01", "1.5",
                                    "-2.5E-1", "9.11115000E+00"});
    std::size_t at = text.find("%FLAG CHARGE");
    text.replace(at, 12, "%FLAG CHARGE   ");
    // Two decoy sections, one in lower case and one indented; their 9.0 must not reach the
    // charges.
    text += "%flag charge\n%FORMAT(5E16.8)\n  9.00000000E+00\n";
    text += "   %FLAG CHARGE\n  9.00000000E+00\n";
    const topology_data top = topology_of(text);
    // Slightly less than 18.2223, so 18.2223 / factor is just above 1.0. A reader dividing by
    // 18.2223 itself would give 1.0 and fail the check for a greater value.
    const double factor = 18.222299575805664;
    EXPECT_EQ(top.natom, 7);
    EXPECT_EQ(top.charge.bound(), 7);
    EXPECT_EQ(top.charge(1), 18.2223 / factor);
    EXPECT_GT(top.charge(1), 1.0);
    EXPECT_EQ(top.charge(2), -18.2223 / factor);
    EXPECT_EQ(top.charge(3), 0.0);
    EXPECT_EQ(top.charge(4), 36.4446 / factor);
    EXPECT_EQ(top.charge(5), 1.5 / factor);
    EXPECT_EQ(top.charge(6), -0.25 / factor);
    EXPECT_EQ(top.charge(7), 9.11115 / factor);  // the second record, two values
}

TEST(Stage1Reader, TopologyTruncatedInsideTheChargesNamesTheFile) {
    // Seven atoms but five charges, which fill the first record; the values for atoms 6 and 7 are
    // what the reader cannot find.
    const std::string text = topology(7, {"1.0", "2.0", "3.0", "4.0", "5.0"});
    EXPECT_NE(failure_of([&] { topology_of(text); }).find("ionic.prmtop"), std::string::npos);
}

TEST(Stage1Reader, CoordinatesFillTheirColumnsAndTheBoxLineIsIgnored) {
    // The first two numbers touch, so fields must be cut by their width of 12 characters, not at
    // blanks. The 99 in the second line differs from the 3 passed in, and the argument decides the
    // number of rows.
    const table2<double> coord = coordinates_of(
        "title\n    99  0.1000000E+01\n"
        "123456.70000-12345.60000   0.5000000  -1.2500000   2.0000000   3.0000000\n"
        "   4.0000000   5.0000000   6.0000000\n"
        "  30.0000000  30.0000000  30.0000000  90.0000000  90.0000000  90.0000000\n",
        3);
    EXPECT_EQ(coord.bound1(), 3);
    double expected[3][3] = {{123456.7, -12345.6, 0.5}, {-1.25, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    for (int a = 1; a <= 3; ++a)
        for (int axis = 1; axis <= 3; ++axis) EXPECT_EQ(coord(a, axis), expected[a - 1][axis - 1]) << a << axis;
}

TEST(Stage1Reader, ResidueCountIsTheResidueNumberOfTheLastAtom) {
    auto v = std::make_unique<variables>();
    v->natom = 3;
    // Three atoms in residues 2, 1 and 5: counting distinct residues would give 3, not 5.
    v->resnum(1) = 2;
    v->resnum(2) = 1;
    v->resnum(3) = 5;
    EXPECT_EQ(residue_count(*v), 5);
}

TEST(Stage1Reader, CoordinatesTooFewValuesNameTheFile) {
    // Three atoms need nine values and the text ends after six.
    const std::string text =
        "title\n     3\n   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n";
    EXPECT_NE(failure_of([&] { coordinates_of(text, 3); }).find("ionic.inpcrd"), std::string::npos);
}

}  // namespace
