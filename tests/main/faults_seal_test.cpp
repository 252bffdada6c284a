// The seal of a job set: fingerprint.dat stands only beside a whole job set
// of the inputs it names. A run killed while it rewrites the set (stopped
// at a fixed point by a limit on the size of the files it writes: the first
// write beyond it kills the process with SIGXFSZ, as SIGKILL would) leaves
// no fingerprint.dat, whether the directory is then copied or its job list
// touched. And the record of the report, out.fingerprint: the fingerprint
// the last report was computed from and where it starts in out.data.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "faults.hpp"

using namespace ionmbe::testing;
namespace fs = std::filesystem;

namespace {

// The cluster's coordinates with atom 2 (the oxygen of residue 4) moved by
// 0.1 along x: every job file changes, none changes its size.
void move_an_atom(const scratch_dir& dir) {
    std::string crd = dir.read("ionic.inpcrd");
    const std::size_t at = crd.find("   2.0000000");
    ASSERT_NE(at, std::string::npos);
    crd.replace(at, 12, "   2.1000000");
    dir.write("ionic.inpcrd", crd);
}

struct kill_point {
    const char* name;
    std::uintmax_t limit;   // bytes: the job files of the cluster are 116 to 469 bytes
    const char* rewritten;  // a job file written whole before the kill (nullptr: none)
    const char* cut_short;  // the job file the kill stopped in
    friend void PrintTo(const kill_point& k, std::ostream* os) { *os << k.name; }
};

class KilledRun : public ::testing::TestWithParam<kill_point> {};

TEST_P(KilledRun, LeavesTheJobSetUnsealed) {
    const kill_point& k = GetParam();
    scratch_dir dir;
    copy_cluster(dir);
    ASSERT_NE(run_ionmbe(dir.path()).status, 0);  // the first run writes and seals the set
    ASSERT_EQ(dir.read("fingerprint.dat"), fingerprint_of_inputs(dir) + "\n");
    const std::string old_job = dir.read(k.cut_short);

    move_an_atom(dir);
    const run_result killed = run_ionmbe_with_file_size_limit(dir.path(), k.limit, beyond_limit::kills);
    EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
    EXPECT_FALSE(dir.exists("fingerprint.dat"));
    EXPECT_NE(dir.read(k.cut_short), old_job);  // the kill came within the new set
    if (k.rewritten) {
        scratch_dir before;
        copy_cluster(before);
        move_an_atom(before);
        ASSERT_NE(run_ionmbe(before.path()).status, 0);
        EXPECT_EQ(dir.read(k.rewritten), before.read(k.rewritten));
    }

    // Copied, or its job list touched: nothing seals the set again.
    scratch_dir copy;
    fs::copy(dir.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::last_write_time(dir / "filename.dat", fs::file_time_type::clock::now());
    EXPECT_FALSE(copy.exists("fingerprint.dat"));
    EXPECT_FALSE(dir.exists("fingerprint.dat"));

    // A whole run seals the new set.
    expect_diagnostic(run_ionmbe(dir.path()), "ion001.log");
    EXPECT_EQ(dir.read("fingerprint.dat"), fingerprint_of_inputs(dir) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, KilledRun,
                         ::testing::Values(kill_point{"AtTheFirstJobFile", 400, nullptr, "ion001.gjf"},
                                           kill_point{"AfterSomeJobFiles", 450, "field_ion001.gjf", "ion002.gjf"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up while the jobs are written: the run ends naming the
// job file, and the set is not sealed.
TEST(FullDisk, WhileTheJobsAreWrittenLeavesTheSetUnsealed) {
    scratch_dir dir;
    copy_cluster(dir);
    ASSERT_NE(run_ionmbe(dir.path()).status, 0);
    move_an_atom(dir);
    const run_result r = run_ionmbe_with_file_size_limit(dir.path(), 450, beyond_limit::fails);
    expect_diagnostic(r, "ion002.gjf");
    EXPECT_EQ(r.err, "ionmbe: ion002.gjf: cannot write: File too large\n");
    EXPECT_FALSE(dir.exists("fingerprint.dat"));
}

// out.fingerprint: one line, the fingerprint of the inputs the last report
// was computed from and the offset in out.data where that report starts.
TEST(ReportRecord, NamesTheFingerprintAndTheStartOfTheLastReport) {
    scratch_dir dir;
    copy_cluster(dir);
    ASSERT_NE(run_ionmbe(dir.path()).status, 0);
    EXPECT_FALSE(dir.exists("out.fingerprint"));  // no report, no record
    write_finished_outputs(dir);
    ASSERT_EQ(run_ionmbe(dir.path()).status, 0);
    const std::string first = dir.read("out.data");
    EXPECT_EQ(dir.read("out.fingerprint"), fingerprint_of_inputs(dir) + " 0\n");

    ASSERT_EQ(run_ionmbe(dir.path()).status, 0);
    const std::string both = dir.read("out.data");
    EXPECT_EQ(both, first + first);  // out.data's bytes as they always were
    EXPECT_EQ(dir.read("out.fingerprint"), fingerprint_of_inputs(dir) + " " + std::to_string(first.size()) + "\n");

    // A run that appends no report leaves the record of the last one.
    const std::string record = dir.read("out.fingerprint");
    move_an_atom(dir);
    fs::remove(dir / "ion002.log");
    expect_diagnostic(run_ionmbe(dir.path()), "ion002.log");
    EXPECT_EQ(dir.read("out.data"), both);
    EXPECT_EQ(dir.read("out.fingerprint"), record);  // of the last report: the inputs have changed since
}

}  // namespace
