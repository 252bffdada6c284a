// The element symbol of an atom record: the symbol of the atom's atomic
// number when the topology has an ATOMIC_NUMBER section, else the second
// character of the atom name. Each case is a one-atom ion at (1, 2, 3) whose
// charge is its net charge; the expected records of its energy job
// ion001.gjf are typed by hand.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "cluster_inputs.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

struct element_case {
    const char* name;
    const char* atom_name;       // columns 13 to 16 of the ATOM record
    const char* residue;         // columns 18 to 20
    const char* charge;          // the topology's value, 18.2223 per elementary charge
    std::string atomic_numbers;  // the section after its flag line; empty: no section
    const char* charge_record;   // net charge and multiplicity
    const char* atom_record;
    friend void PrintTo(const element_case& c, std::ostream* os) { *os << c.name; }
};

const char* const plus_1 = "1.82223000E+01";
const char* const plus_2 = "3.64446000E+01";
const char* const minus_1 = "-1.82223000E+01";
const char* const neutral = "0.0";

const std::vector<element_case> cases = {
    {"SodiumCation", "NA  ", "POS", plus_1, "%FORMAT(10I8)\n      11\n", "  1  1",
     "Na       1.00000000    2.00000000    3.00000000"},
    {"ChlorideAnion", "CL  ", "NEG", minus_1, "%FORMAT(10I8)\n      17\n", " -1  1",
     "Cl       1.00000000    2.00000000    3.00000000"},
    {"LithiumNotIodine", "LI  ", "POS", plus_1, "%FORMAT(10I8)\n       3\n", "  1  1",
     "Li       1.00000000    2.00000000    3.00000000"},
    // Divalent ions get their element and their net charge.
    {"CalciumNotCarbon", "CA  ", "CA ", plus_2, "%FORMAT(10I8)\n      20\n", "  2  1",
     "Ca       1.00000000    2.00000000    3.00000000"},
    {"Zinc", "ZN  ", "ZN ", plus_2, "%FORMAT(10I8)\n      30\n", "  2  1",
     "Zn       1.00000000    2.00000000    3.00000000"},
    {"PotassiumOneLetter", " K  ", "POS", plus_1, "%FORMAT(10I8)\n      19\n", "  1  1",
     "K        1.00000000    2.00000000    3.00000000"},
    // A hydride: a lone hydrogen has an even number of electrons only as H-.
    {"FourCharacterHydrogenName", "HO2'", "  A", minus_1, "%FORMAT(10I8)\n       1\n", " -1  1",
     "H        1.00000000    2.00000000    3.00000000"},
    {"LayoutOfItsFormatLine", "NA  ", "POS", plus_1, "%FORMAT(1I3)  \n 11\n", "  1  1",
     "Na       1.00000000    2.00000000    3.00000000"},
    // Without the section the second character of the name, as always.
    {"NoSectionSecondCharacter", "1HB ", "POS", plus_1, "", "  1  1",
     "H        1.00000000    2.00000000    3.00000000"},
    {"NoSectionPdbStyleName", " O  ", "WAT", neutral, "", "  0  1", "O        1.00000000    2.00000000    3.00000000"},
};

class AtomRecord : public ::testing::TestWithParam<element_case> {};

TEST_P(AtomRecord, CarriesTheElementOfTheTopology) {
    const element_case& c = GetParam();
    scratch_dir dir;
    dir.write("ionic_min.pdb", pdb_record("ATOM", 1, c.atom_name, c.residue, "   1"));
    std::string prmtop = topology(1, {c.charge});
    if (!c.atomic_numbers.empty()) prmtop += "%FLAG ATOMIC_NUMBER\n" + c.atomic_numbers;
    dir.write("ionic.prmtop", prmtop);
    dir.write("ionic.inpcrd", coordinates(1));
    auto v = std::make_unique<variables>();
    {
        working_dir here(dir.path());
        fragment_withchg(*v);
    }
    EXPECT_EQ(dir.read("ion001.gjf"), std::string(" %chk=ion001.chk\n %nproc=6\n #p HF/6-31G* nosymm SCF=tight charge\n"
                                                  " \n Have a nice day\n \n") +
                                          c.charge_record + "\n" + c.atom_record + "\n \n \n");
}

INSTANTIATE_TEST_SUITE_P(Elements, AtomRecord, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
