// Bad inputs: each ends the run with a nonzero status and a one-line
// diagnostic that names the file (and the line, where there is one), before
// any job file, the job list or the report is written. Each row holds the
// whole diagnostic: the file, the line and columns, the field, what was
// expected and what was found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <ostream>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "faults.hpp"

using namespace ionmbe::testing;

namespace {

constexpr const char* pdb = "ionic_min.pdb";
constexpr const char* prmtop = "ionic.prmtop";
constexpr const char* inpcrd = "ionic.inpcrd";

struct bad_input {
    const char* name;
    const char* file;  // the input replaced; the others are those of the small cluster
    std::string content;
    const char* named;                             // the file the diagnostic names
    long line;                                     // and its line, 0 where there is none
    std::string said;                              // the whole diagnostic, after "ionmbe: "
    std::string prmtop_too = {}, inpcrd_too = {};  // replacing those of the cluster when not empty
    friend void PrintTo(const bad_input& b, std::ostream* os) { *os << b.name; }
};

std::string cluster(const char* name) { return read_file(cluster_data / "cluster" / name); }

// The cluster's file with record `n` (from 1) replaced by `rec`.
std::string with_record(const char* name, int n, const std::string& rec) {
    std::string s = cluster(name);
    std::size_t begin = 0;
    for (int k = 1; k < n; ++k) begin = s.find('\n', begin) + 1;
    return s.replace(begin, s.find('\n', begin) - begin, rec);
}

// The cluster's file cut after its first `n` records.
std::string first_records(const char* name, int n) {
    std::string s = cluster(name);
    std::size_t end = 0;
    for (int k = 0; k < n; ++k) end = s.find('\n', end) + 1;
    return s.substr(0, end);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Record 2 of the cluster's structure file, the first ATOM record, with its
// residue number field (columns 23 to 26) replaced.
std::string first_atom_with_residue(const std::string& field) {
    std::string rec = "ATOM      1  NA  POS     1       0.000   0.000   0.000  1.00  0.00          NA";
    return with_record(pdb, 2, rec.replace(22, 4, field));
}

// The POINTERS record (record 7 of the cluster's topology) starting with `count`.
std::string atom_count(const std::string& count) {
    return with_record(prmtop, 7, count + "       5       0       0       0       0       0       0       0       0");
}

// Every byte value, four times over: NUL bytes, control characters, line
// feeds and bytes above 127.
std::string binary_garbage() {
    std::string s;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>((b * 37 + round) % 256);
    return s;
}

std::string residues(int n) {
    std::string s;
    for (int r = 1; r <= n; ++r) {
        std::string number = std::to_string(r);
        s += pdb_record("ATOM", r, " O  ", "WAT", std::string(4 - number.size(), ' ') + number);
    }
    return s;
}

std::vector<bad_input> cases() {
    const std::string long_text(100000, 'x');
    std::string last_atom_10000 = cluster(pdb);
    last_atom_10000.replace(last_atom_10000.find("WAT     4    ****"), 17, "WAT  10000   ****");
    return {
        {"EmptyStructure", pdb, "", pdb, 0,
         "ionic_min.pdb: expected one ATOM record per atom of ionic.prmtop, 6 ATOM records, found 0"},
        {"EmptyTopology", prmtop, "", prmtop, 0, "ionic.prmtop: expected a %FLAG POINTERS section, found none"},
        {"EmptyCoordinates", inpcrd, "", inpcrd, 1,
         "ionic.inpcrd, line 1: expected the title line, found the end of the file"},
        {"TruncatedChargeSection", prmtop, first_records(prmtop, 14), prmtop, 15,
         "ionic.prmtop, line 15: expected the charge of atom 6, found the end of the file"},
        {"ChargeSectionWithoutData", prmtop, first_records(prmtop, 13), prmtop, 14,
         "ionic.prmtop, line 14: expected the charge of atom 1, found the end of the file"},
        {"PointersFlagLastLine", prmtop, "%FLAG TITLE\n%FORMAT(20a4)\nx\n%FLAG POINTERS\n", prmtop, 5,
         "ionic.prmtop, line 5: expected the %FORMAT line of %FLAG POINTERS, found the end of the file"},
        {"ChargeFlagLastLineNoLineFeed", prmtop, first_records(prmtop, 10) + "%FLAG CHARGE", prmtop, 12,
         "ionic.prmtop, line 12: expected the %FORMAT line of %FLAG CHARGE, found the end of the file"},
        {"NonNumericResidueNumber", pdb, first_atom_with_residue(" 1x "), pdb, 2,
         "ionic_min.pdb, line 2, columns 23-26: expected a residue number (an integer), found ' 1x '"},
        {"NonNumericAtomCount", prmtop, atom_count("     six"), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count (an integer), found '     six'"},
        {"NonNumericCharge", prmtop, replaced(cluster(prmtop), "-1.45778400E+01", "-1.45778400Q+01"), prmtop, 14,
         "ionic.prmtop, line 14, columns 17-32: expected the charge of atom 2 (a real number), found ' "
         "-1.45778400Q+01'"},
        {"NonNumericCoordinate", inpcrd,
         with_record(inpcrd, 4, "   0.0000000   3.0000000   0.0000000   0.0000000   0.0000000   1,5000000"), inpcrd, 4,
         "ionic.inpcrd, line 4, columns 61-72: expected the z coordinate of atom 4 (a real number), found '   "
         "1,5000000'"},
        {"OverflowingCharge", prmtop, replaced(cluster(prmtop), "  7.28892000E+00\n", "      1.0E+99999\n"), prmtop, 14,
         "ionic.prmtop, line 14, columns 65-80: expected the charge of atom 5 (a real number within the range of a "
         "double), found '      1.0E+99999'"},
        {"OverflowingCoordinate", inpcrd, with_record(inpcrd, 3, "  1.0E+400"), inpcrd, 3,
         "ionic.inpcrd, line 3, columns 1-12: expected the x coordinate of atom 1 (a real number within the range of a "
         "double), found '  1.0E+400  '"},
        {"OverflowingAtomCount", prmtop, atom_count("99999999"), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count from 1 to 9999, found 99999999"},
        {"AtomCountZero", prmtop, atom_count("       0"), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count from 1 to 9999, found 0"},
        {"AtomCountNegative", prmtop, atom_count("      -6"), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count from 1 to 9999, found -6"},
        {"AtomCountAbove9999", prmtop, atom_count("   10000"), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count from 1 to 9999, found 10000"},
        {"HetatmOnlyStructure", pdb, replaced(cluster(pdb), "ATOM  ", "HETATM"), pdb, 0,
         "ionic_min.pdb: expected one ATOM record per atom of ionic.prmtop, 6 ATOM records, found 0 (and 7 HETATM "
         "records, which are not atoms of the system)"},
        {"ResidueNumberZero", pdb, first_atom_with_residue("   0"), pdb, 2,
         "ionic_min.pdb, line 2, columns 23-26: expected a residue number from 1 to 9999, found 0"},
        {"ResidueNumberBlank", pdb, first_atom_with_residue("    "), pdb, 2,
         "ionic_min.pdb, line 2, columns 23-26: expected a residue number from 1 to 9999, found 0"},
        // 10000 does not fit four columns: written from column 22 it reads 0;
        // written from column 23 it reads 1000, and as the last atom's it
        // makes 1000 residues.
        {"ResidueNumber10000FromColumn22", pdb,
         with_record(pdb, 2, "ATOM      1  NA  POS 10000       0.000   0.000   0.000"), pdb, 2,
         "ionic_min.pdb, line 2, columns 23-26: expected a residue number from 1 to 9999, found 0"},
        {"ResidueNumber10000FromColumn23", pdb, last_atom_10000, pdb, 0,
         "ionic_min.pdb: expected at most 200 residues (the limit of the three-body tables), found 1000 (the residue "
         "number of the last atom)"},
        {"MoreThan200Residues", pdb, residues(201), pdb, 0,
         "ionic_min.pdb: expected at most 200 residues (the limit of the three-body tables), found 201 (the residue "
         "number of the last atom)",
         topology(201, std::vector<std::string>(201, "0.0")), coordinates(201)},
        {"LongStructureLine", pdb, with_record(pdb, 3, "ATOM" + long_text), pdb, 3,
         "ionic_min.pdb, line 3, columns 23-26: expected a residue number (an integer), found 'xxxx'"},
        {"LongPointersLine", prmtop, with_record(prmtop, 7, std::string(100000, '7')), prmtop, 7,
         "ionic.prmtop, line 7, columns 1-8: expected an atom count from 1 to 9999, found 77777777"},
        {"LongCoordinateLine", inpcrd, with_record(inpcrd, 5, long_text), inpcrd, 5,
         "ionic.inpcrd, line 5, columns 1-12: expected the x coordinate of atom 5 (a real number), found "
         "'xxxxxxxxxxxx'"},
        {"NulInResidueNumber", pdb, first_atom_with_residue(std::string("\0\0 1", 4)), pdb, 2,
         "ionic_min.pdb, line 2, columns 23-26: expected a residue number (an integer), found '\\x00\\x00 1'"},
        {"NulInCharge", prmtop, replaced(cluster(prmtop), "  0.00000000E+00", std::string("  0.0000\0\0\0E+00", 16)),
         prmtop, 14,
         "ionic.prmtop, line 14, columns 49-64: expected the charge of atom 4 (a real number), found '  "
         "0.0000\\x00\\x00\\x00E+00\\x00'"},
        {"BinaryStructure", pdb, binary_garbage(), pdb, 0,
         "ionic_min.pdb: expected one ATOM record per atom of ionic.prmtop, 6 ATOM records, found 0"},
        {"BinaryTopology", prmtop, binary_garbage(), prmtop, 0,
         "ionic.prmtop: expected a %FLAG POINTERS section, found none"},
        {"BinaryCoordinates", inpcrd, binary_garbage(), inpcrd, 3,
         "ionic.inpcrd, line 3, columns 1-12: expected the x coordinate of atom 1 (a real number), found "
         "'/Ty\x9e\xc3\xe8\\x0d2W|\xa1\xc6'"},
        {"TooFewCoordinates", inpcrd, first_records(inpcrd, 4), inpcrd, 5,
         "ionic.inpcrd, line 5: expected the x coordinate of atom 5, found the end of the file"},
    };
}

class BadInput : public ::testing::TestWithParam<bad_input> {};

TEST_P(BadInput, EndsTheRunBeforeAnyOutputWithADiagnosticNamingIt) {
    const bad_input& c = GetParam();
    scratch_dir dir;
    for (const char* name : {pdb, prmtop, inpcrd}) dir.write(name, name == c.file ? c.content : cluster(name));
    if (!c.prmtop_too.empty()) dir.write(prmtop, c.prmtop_too);
    if (!c.inpcrd_too.empty()) dir.write(inpcrd, c.inpcrd_too);
    run_result r = run_ionmbe(dir.path());
    expect_diagnostic(r, c.named, c.line);
    EXPECT_EQ(r.err, "ionmbe: " + c.said + "\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{pdb, prmtop, inpcrd}));  // no job file, list or report
}

// ionmbe --plan refuses what a run refuses, with the same diagnostic and
// status, and writes nothing either.
TEST_P(BadInput, IsRefusedByThePlanAsByARun) {
    const bad_input& c = GetParam();
    scratch_dir dir;
    for (const char* name : {pdb, prmtop, inpcrd}) dir.write(name, name == c.file ? c.content : cluster(name));
    if (!c.prmtop_too.empty()) dir.write(prmtop, c.prmtop_too);
    if (!c.inpcrd_too.empty()) dir.write(inpcrd, c.inpcrd_too);
    const run_result r = run_ionmbe(dir.path(), "--plan");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ionmbe: " + c.said + "\n");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{pdb, prmtop, inpcrd}));
}

INSTANTIATE_TEST_SUITE_P(Faults, BadInput, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that is not a regular file (a FIFO nobody writes, a device that
// never ends a line, a directory) is refused at once instead of hanging.
TEST(BadInput, InputThatIsNotARegularFile) {
    for (const char* name : {pdb, prmtop, inpcrd}) {
        for (const char* kind : {"fifo", "device", "directory"}) {
            SCOPED_TRACE(std::string(name) + " as a " + kind);
            scratch_dir dir;
            copy_cluster(dir);
            std::filesystem::remove(dir / name);
            if (kind == std::string("fifo")) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
            else if (kind == std::string("device")) std::filesystem::create_symlink("/dev/zero", dir / name);
            else std::filesystem::create_directory(dir / name);
            run_result r = run_ionmbe(dir.path());
            expect_diagnostic(r, name);
            EXPECT_NE(r.err.find("expected a regular file"), std::string::npos) << r.err;
            EXPECT_FALSE(has_job_file(dir));
        }
    }
}

// The cluster itself is good input: the run writes its jobs and stops at the
// first job output, as a first run does.
TEST(BadInput, TheClusterItselfIsGoodInput) {
    scratch_dir dir;
    copy_cluster(dir);
    run_result r = run_ionmbe(dir.path());
    expect_diagnostic(r, "ion001.log");
    EXPECT_TRUE(has_job_file(dir));
}

}  // namespace
