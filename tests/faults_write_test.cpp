// Write failures: a job file, the job list or the report that cannot be
// created or written ends the run with a diagnostic naming that file.
// /dev/full stands for a full disk: opening it works, every write fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "faults.hpp"
#include "stage1_inputs.hpp"
#include "stage2_fixture.hpp"

using namespace ionmbe::testing;
namespace fs = std::filesystem;

namespace {

struct write_fault {
    const char* name;
    const char* file;     // the file that cannot be written
    bool directory;       // taken by a directory, else a symbolic link to /dev/full
    bool outputs = false; // the job outputs exist (the run gets as far as the report)
    friend void PrintTo(const write_fault& f, std::ostream* os) { *os << f.name; }
};

class WriteFault : public ::testing::TestWithParam<write_fault> {};

TEST_P(WriteFault, EndsTheRunWithADiagnosticNamingTheFile) {
    const write_fault& c = GetParam();
    scratch_dir dir;
    copy_cluster(dir);
    if (c.outputs) {
        run_ionmbe(dir.path());  // the first run lists the jobs
        write_finished_outputs(dir);
    }
    if (c.directory) fs::create_directory(dir / c.file);
    else fs::create_symlink("/dev/full", dir / c.file);

    run_result r = run_ionmbe(dir.path());
    expect_diagnostic(r, c.file);
    EXPECT_EQ(dir.exists("out.data"), std::string(c.file) == "out.data");  // only the one that failed
    if (std::string(c.file).ends_with(".gjf")) {
        EXPECT_FALSE(dir.exists("filename.dat"));  // the run ended at the job
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFault,
                         ::testing::Values(write_fault{"MonomerJobIsADirectory", "ion001.gjf", true},
                                           write_fault{"PairFieldJobIsADirectory", "field_ion001-ion004.gjf", true},
                                           write_fault{"MonomerJobOnAFullDisk", "ion002.gjf", false},
                                           write_fault{"TripleJobOnAFullDisk", "ion001-ion002-ion004.gjf", false},
                                           write_fault{"FieldJobOnAFullDisk", "field_ion003.gjf", false},
                                           write_fault{"JobListIsADirectory", "filename.dat", true},
                                           write_fault{"JobListOnAFullDisk", "filename.dat", false},
                                           write_fault{"ReportIsADirectory", "out.data", true, true},
                                           write_fault{"ReportOnAFullDisk", "out.data", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
