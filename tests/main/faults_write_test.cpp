// Write failures: the fingerprint, a job file, the job list or the report that cannot be
// created or written ends the run with a diagnostic naming that file.
// /dev/full stands for a full disk: opening it works, every write fails (ionmbe
// opens no file through a link, so a link to it is refused at opening).
// A run that ends before its job set is whole leaves it unsealed: no
// fingerprint.dat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "faults.hpp"

using namespace ionmbe::testing;
namespace fs = std::filesystem;

namespace {

struct write_fault {
    const char* name;
    const char* file;                              // the file that cannot be written
    enum { directory, full_disk, fifo } taken_by;  // a directory, a symbolic link to /dev/full, a FIFO nobody reads
    bool outputs = false;                          // the job outputs exist (the run gets as far as the report)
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
    if (c.taken_by == write_fault::directory) fs::create_directory(dir / c.file);
    else if (c.taken_by == write_fault::full_disk) fs::create_symlink("/dev/full", dir / c.file);
    else ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0600), 0);

    run_result r = run_ionmbe(dir.path());
    expect_diagnostic(r, c.file);
    EXPECT_EQ(dir.exists("out.data"), std::string(c.file) == "out.data");  // only the one that failed
    if (std::string(c.file).ends_with(".gjf")) {
        EXPECT_FALSE(dir.exists("filename.dat"));  // the run ended at the job
    }
    if (std::string(c.file) == "fingerprint.dat") {
        EXPECT_FALSE(has_job_file(dir));  // the earlier seal goes before any job file
    } else if (c.outputs) {
        EXPECT_EQ(dir.read("fingerprint.dat"), fingerprint_of_inputs(dir) + "\n");
    } else {
        EXPECT_FALSE(dir.exists("fingerprint.dat"));  // the job set is not whole: not sealed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFault,
    ::testing::Values(write_fault{"FingerprintIsADirectory", "fingerprint.dat", write_fault::directory},
                      write_fault{"MonomerJobIsADirectory", "ion001.gjf", write_fault::directory},
                      write_fault{"PairFieldJobIsADirectory", "field_ion001-ion004.gjf", write_fault::directory},
                      write_fault{"MonomerJobOnAFullDisk", "ion002.gjf", write_fault::full_disk},
                      write_fault{"TripleJobOnAFullDisk", "ion001-ion002-ion004.gjf", write_fault::full_disk},
                      write_fault{"FieldJobOnAFullDisk", "field_ion003.gjf", write_fault::full_disk},
                      write_fault{"MonomerJobIsAFifo", "ion003.gjf", write_fault::fifo},
                      write_fault{"JobListIsADirectory", "filename.dat", write_fault::directory},
                      write_fault{"JobListOnAFullDisk", "filename.dat", write_fault::full_disk},
                      write_fault{"JobListIsAFifo", "filename.dat", write_fault::fifo},
                      write_fault{"ReportIsADirectory", "out.data", write_fault::directory, true},
                      write_fault{"ReportOnAFullDisk", "out.data", write_fault::full_disk, true},
                      write_fault{"ReportIsAFifo", "out.data", write_fault::fifo, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
