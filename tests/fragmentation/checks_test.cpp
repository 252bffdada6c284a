// The input checks of stage 1: each rejected input ends the run with a
// nonzero status and a diagnostic naming the file and the facts, before
// any job file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <vector>

#include "cluster_inputs.hpp"

using namespace ionmbe::testing;

namespace {

// One row of the table: the three input texts of a run and the fragments its diagnostic is
// searched for. The test writes the texts to files, runs the program and searches its error
// output, so a row needs no code of its own.
struct rejected_input {
    const char* name;
    // The initialisers of a row follow this order, and because all three are strings, swapped
    // texts would still compile.
    std::string pdb, prmtop, inpcrd;       // an empty text: the file is absent
    std::vector<std::string> facts;        // each must appear in the diagnostic
    // The default lets a row leave this out. MoreAtomRecords fills it: with three ATOM and no
    // HETATM records, the diagnostic must not mention HETATM.
    std::vector<std::string> absent = {};  // none may appear
    friend void PrintTo(const rejected_input& r, std::ostream* os) { *os << r.name; }
};

// Structure records of atoms 1 to n, residue number n (4 columns) each.
std::string atoms(int n, std::string_view number = "   1") {
    std::string s;
    for (int a = 1; a <= n; ++a) s += pdb_record("ATOM", a, " O  ", "WAT", number);
    return s;
}

const std::string two_charges_text = topology(2, {"1.0", "-1.0"});

// A TIP4P water, O, H1, H2 and the extra point EPW, and a topology of its
// four atoms whose ATOMIC_NUMBER section (from line 15) is `section`.
const std::string tip4p_water =
    pdb_record("ATOM", 1, " O  ", "WAT", "   1") + pdb_record("ATOM", 2, " H1 ", "WAT", "   1") +
    pdb_record("ATOM", 3, " H2 ", "WAT", "   1") + pdb_record("ATOM", 4, " EPW", "WAT", "   1");
std::string water_topology(const std::string& section) {
    return topology(4, {"0.0", "9.6", "9.6", "-19.2"}) + "%FLAG ATOMIC_NUMBER\n" + section;
}

std::vector<rejected_input> cases() {
    std::string residues_1_to_201;
    for (int r = 1; r <= 201; ++r) {
        std::string number = std::to_string(r);
        // The number is right-aligned in its four columns: 7 gets three blanks, 201 gets one. With
        // one atom per residue, the loop counter serves as atom number too.
        residues_1_to_201 += pdb_record("ATOM", r, " O  ", "WAT", std::string(4 - number.size(), ' ') + number);
    }
    // One charge per atom keeps the topology in step with the 201 structure records, so the
    // residue limit of 200 is the check that trips.
    std::vector<std::string> charges_201(201, "0.0");
    // Facts that name a place follow from the layout: in %FORMAT(10I8) field n covers columns 8n-7
    // to 8n, so a missing fourth number is reported at columns 25-32 and a bad second one at
    // columns 9-16.
    return {
        {"MissingStructure", "", two_charges_text, coordinates(2), {"ionic_min.pdb"}},
        {"MissingTopology", atoms(2), "", coordinates(2), {"ionic.prmtop"}},
        {"MissingCoordinates", atoms(2), two_charges_text, "", {"ionic.inpcrd"}},
        {"NoAtomCount", atoms(1), topology(0, {}), coordinates(1), {"ionic.prmtop", "line 7", "found 0"}},
        {"TooManyAtoms", atoms(1), topology(10000, {}), coordinates(1), {"ionic.prmtop", "9999", "found 10000"}},
        {"NoPointersSection",
         atoms(1),
         "%FLAG TITLE\n%FORMAT(20a4)\ntest\n",
         coordinates(1),
         {"ionic.prmtop", "POINTERS"}},
        {"FewerAtomRecords",
         atoms(2) + pdb_record("HETATM", 3, "NA  ", "NA ", "   2"),
         topology(3, {"1", "2", "3"}),
         coordinates(3),
         {"ionic_min.pdb", "ionic.prmtop", "3 ATOM records", "found 2", "1 HETATM"}},
        {"MoreAtomRecords",
         atoms(3),
         two_charges_text,
         coordinates(2),
         {"ionic_min.pdb", "ionic.prmtop", "2 ATOM records", "found 3"},
         {"HETATM"}},
        {"BlankResidueNumber",
         atoms(1) + pdb_record("ATOM", 2, " H  ", "WAT", "    "),
         two_charges_text,
         coordinates(2),
         {"ionic_min.pdb", "line 2", "found 0"}},
        {"ShortAtomRecord",
         atoms(1) + "ATOM      2  H\n",
         two_charges_text,
         coordinates(2),
         {"ionic_min.pdb", "line 2", "found 0"}},
        {"NegativeResidueNumber",
         atoms(2) + pdb_record("ATOM", 3, " H  ", "WAT", "-  1"),
         topology(3, {"1", "2", "3"}),
         coordinates(3),
         {"ionic_min.pdb", "line 3", "found -1"}},
        {"AtomicNumberBelow0",
         tip4p_water,
         water_topology("%FORMAT(10I8)\n       8       1       1      -1\n"),
         coordinates(4),
         {"ionic.prmtop", "line 17", "atom 4 (EPW of residue 1 WAT)", "from 0", "found -1"}},
        {"AtomicNumberAbove118",
         tip4p_water,
         water_topology("%FORMAT(3I8)\n       8       1       1\n     119\n"),
         coordinates(4),
         {"ionic.prmtop", "line 18", "atom 4 (EPW of residue 1 WAT)", "found 119"}},
        {"TooFewAtomicNumbersInTheRecord",
         tip4p_water,
         water_topology("%FORMAT(10I8)\n       8       1       1\n"),
         coordinates(4),
         {"ionic.prmtop", "line 17", "columns 25-32", "atomic number of atom 4", "not blanks"}},
        {"TooFewAtomicNumbersBeforeTheNextSection",
         tip4p_water,
         water_topology("%FORMAT(2I8)\n       8       1\n%FLAG RADII\n%FORMAT(5E16.8)\n"),
         coordinates(4),
         {"ionic.prmtop", "line 18, columns 1-8", "expected the atomic number of atom 3 (an integer)", "%FLAG RA"}},
        {"TooFewAtomicNumbersAtTheEndOfTheFile",
         tip4p_water,
         water_topology("%FORMAT(2I8)\n       8       1\n"),
         coordinates(4),
         {"ionic.prmtop", "line 18", "end of the file"}},
        {"AtomicNumberNotAnInteger",
         tip4p_water,
         water_topology("%FORMAT(10I8)\n       8     1.0       1       1\n"),
         coordinates(4),
         {"ionic.prmtop", "line 17, columns 9-16", "expected the atomic number of atom 2 (an integer)", "1.0"}},
        {"AtomicNumbersInRealFields",
         tip4p_water,
         water_topology("%FORMAT(5E16.8)\n  8.0 1.0 1.0 1.0\n"),
         coordinates(4),
         {"ionic.prmtop", "line 16", "integer fields", "found '%FORMAT(5E16.8)'"}},
        {"AtomicNumbersBeforeTheAtomCount",
         tip4p_water,
         "%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n       8       1       1       1\n" +
             topology(4, {"0.0", "9.6", "9.6", "-19.2"}),
         coordinates(4),
         {"ionic.prmtop", "line 1", "after the %FLAG POINTERS section", "4 atoms"}},
        {"MoreThan200Residues",
         residues_1_to_201,
         topology(201, charges_201),
         coordinates(201),
         {"ionic_min.pdb", "201", "200"}},
    };
}

class Stage1Check : public ::testing::TestWithParam<rejected_input> {};

TEST_P(Stage1Check, EndsTheRunBeforeAnyJobFile) {
    const rejected_input& c = GetParam();
    scratch_dir dir;
    std::set<std::string> inputs;
    // Spelling out std::pair once fixes the element type for the two braced entries after it; the
    // pointers avoid copying the texts.
    for (auto [name, text] :
         {std::pair{"ionic_min.pdb", &c.pdb}, {"ionic.prmtop", &c.prmtop}, {"ionic.inpcrd", &c.inpcrd}})
        if (!text->empty()) {
            // An absent file must not be created as an empty one, or the three Missing rows would
            // test an empty input instead.
            dir.write(name, *text);
            inputs.insert(name);
        }
    run_result r = run_ionmbe(dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
    for (const std::string& fact : c.facts) EXPECT_NE(r.err.find(fact), std::string::npos) << fact << " in " << r.err;
    for (const std::string& fact : c.absent) EXPECT_EQ(r.err.find(fact), std::string::npos) << fact << " in " << r.err;
    // Equality of the sets also rules out fingerprint.dat, which a run with accepted inputs leaves
    // behind.
    EXPECT_EQ(files_in(dir), inputs);  // no job file, and no missing input created
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique within the
// table and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, Stage1Check, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
