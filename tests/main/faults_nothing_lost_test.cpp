// Nothing lost: after the two-run workflow, a third run that fails leaves
// out.data byte for byte as it was, whatever made it fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "faults.hpp"

using namespace ionmbe::testing;
namespace fs = std::filesystem;

namespace {

// One way to make the third run fail: what to do to the directory, and which file and line the
// diagnostic must then point at.
struct third_run {
    const char* name;
    std::function<void(const scratch_dir&)> spoil;
    const char* named;  // the file the diagnostic names
    // Stays 0 in rows that expect a file name alone.
    long line = 0;
    bool disk_fills = false;  // at 100 bytes beyond the report of the second run
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const third_run& r, std::ostream* os) { *os << r.name; }
};

class NothingLost : public ::testing::TestWithParam<third_run> {};

TEST_P(NothingLost, AFailedThirdRunLeavesTheReportAsItWas) {
    scratch_dir dir;
    copy_cluster(dir);
    ASSERT_NE(run_ionmbe(dir.path()).status, 0);  // the first run lists the jobs
    write_finished_outputs(dir);
    run_result second = run_ionmbe(dir.path());
    ASSERT_EQ(second.status, 0) << second.err;
    // Taken before anything is spoiled. The check for emptiness matters: with an empty report, the
    // comparison at the end would prove little.
    const std::string before = dir.read("out.data");
    ASSERT_FALSE(before.empty());

    GetParam().spoil(dir);
    // The limit counts the whole file, and the third run appends to the report already there. If
    // that report has 1000 bytes, the limit is 1100: the append starts, then fails partway, so the
    // bytes already added have to go again.
    run_result third = GetParam().disk_fills
                           ? run_ionmbe_with_file_size_limit(dir.path(), before.size() + 100, beyond_limit::fails)
                           : run_ionmbe(dir.path());
    // Ties the failure to the row's own fault; a run that failed for another reason would not
    // count.
    expect_diagnostic(third, GetParam().named, GetParam().line);
    EXPECT_EQ(dir.read("out.data"), before);
}

// Removing a file that does not exist is no error here, so a misspelt name shows up only later,
// when the expected diagnostic is missing.
void remove(const scratch_dir& dir, const char* name) { fs::remove(dir / name); }

// Marks `log` with the fingerprint of the inputs as they stand, as the tools
// mark the output of a job they ran.
void mark(const scratch_dir& dir, const char* log) {
    // The fingerprint is computed at the moment of the call, so later changes to the inputs leave
    // the log with the old one.
    dir.write(log, dir.read(log) + " Input fingerprint: " + fingerprint_of_inputs(dir) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NothingLost,
    ::testing::Values(
        third_run{"MissingFirstOutput", [](auto& d) { remove(d, "ion001.log"); }, "ion001.log"},
        third_run{"MissingPairOutput", [](auto& d) { remove(d, "ion002-ion004.log"); }, "ion002-ion004.log"},
        third_run{"MissingTripleOutput", [](auto& d) { remove(d, "ion001-ion002-ion004.log"); },
                  "ion001-ion002-ion004.log"},
        third_run{"OutputWithoutScfDone",
                  [](auto& d) { d.write("ion001-ion004.log", " Entering Gaussian System\n" + self_energy("-0.25")); },
                  "ion001-ion004.log"},
        third_run{"ScfDoneWithoutANumber",
                  [](auto& d) { d.write("ion004.log", self_energy("-0.25") + scf_done("**************")); },
                  "ion004.log", 2},
        third_run{"OutputOfOtherInputs",
                  [](auto& d) { d.write("ion002.log", d.read("ion002.log") + " Input fingerprint: 0123abcd\n"); },
                  "ion002.log", 4},
        third_run{"InputsChangedSinceTheOutputs",
                  [](auto& d) {
                      // Must come before the topology changes; marked afterwards, the log would
                      // match the inputs and the run would have nothing to report.
                      mark(d, "ion001-ion002-ion004.log");
                      d.write("ionic.prmtop", d.read("ionic.prmtop") + "%FLAG RADII\n");
                  },
                  "ion001-ion002-ion004.log", 4},
        third_run{"ToolLogWithoutItsFingerprintRecord",
                  [](auto& d) {
                      d.write("ion002.log",
                              " This file was produced by ionmbe-psi4 with psi4, not by Gaussian: ion002\n" +
                                  self_energy("-0.25") + scf_done("-100.5"));
                  },
                  "ion002.log", 1},
        third_run{"BadStructure", [](auto& d) { d.write("ionic_min.pdb", "HETATM    1  O   WAT     1\n"); },
                  "ionic_min.pdb"},
        third_run{"BadCoordinates", [](auto& d) { d.write("ionic.inpcrd", "title\n    6\n   0.000x000\n"); },
                  "ionic.inpcrd", 3},
        third_run{"DiskFullWhileAppending", [](auto&) {}, "out.data", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
