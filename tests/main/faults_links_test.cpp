// Links: no file that ionmbe writes is written through a symbolic link or
// into a file that has other names. Each file of the run stands in turn as
// a symbolic link to a file outside the directory, as a hard link to one,
// or as a symbolic link to nowhere; the file outside is never changed or
// created. The files rewritten in place or appended to (the job files, the
// job list, out.data) are refused, one line naming the file; the files
// written whole and renamed into place (fingerprint.dat, out.fingerprint,
// plan.json) are replaced by a file of their own, and the run goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "faults.hpp"

using namespace ionmbe::testing;
namespace fs = std::filesystem;

namespace {

enum class link { symbolic, hard, dangling };

struct linked_file {
    const char* name;
    const char* file;
    link kind;
    bool second_run;  // the job outputs are there: the run gets as far as the report
    bool refused;     // else replaced
    friend void PrintTo(const linked_file& f, std::ostream* os) { *os << f.name; }
};

const std::string outside_bytes = "a file elsewhere, not to be written\n";

long link_count(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_nlink) : -1;
}

class LinkedFile : public ::testing::TestWithParam<linked_file> {};

TEST_P(LinkedFile, IsNeverWrittenThrough) {
    const linked_file& c = GetParam();
    scratch_dir dir, elsewhere;
    copy_cluster(dir);
    if (c.second_run) {
        run_ionmbe(dir.path());  // the first run lists the jobs
        write_finished_outputs(dir);
        ASSERT_EQ(run_ionmbe(dir.path()).status, 0);  // out.data and out.fingerprint are there
    }
    const std::string record = c.second_run ? dir.read("out.fingerprint") : "";
    const fs::path target = elsewhere / c.file;
    fs::remove(dir / c.file);
    if (c.kind != link::dangling) elsewhere.write(c.file, outside_bytes);
    if (c.kind == link::hard) fs::create_hard_link(target, dir / c.file);
    else fs::create_symlink(target, dir / c.file);

    const run_result r = run_ionmbe(dir.path());
    if (c.kind == link::dangling) EXPECT_FALSE(fs::exists(target));
    else EXPECT_EQ(elsewhere.read(c.file), outside_bytes);
    if (c.refused) {
        const std::string found = c.kind == link::hard ? "a file of 2 names (hard links" : "a symbolic link (";
        EXPECT_EQ(
            r.err.find(std::string("ionmbe: ") + c.file + ": expected a file of its own to write, found " + found), 0u)
            << r.err;
        expect_diagnostic(r, c.file);
        if (c.second_run) EXPECT_EQ(dir.read("out.fingerprint"), record);  // no report, no new record
        else EXPECT_FALSE(dir.exists("fingerprint.dat"));                  // the job set is not whole: not sealed
    } else {
        EXPECT_EQ(r.status, c.second_run ? 0 : 1) << r.err;
        EXPECT_EQ(fs::symlink_status(dir / c.file).type(), fs::file_type::regular);
        EXPECT_EQ(link_count(dir / c.file), 1);
        const std::string fingerprint = fingerprint_of_inputs(dir);
        EXPECT_NE(dir.read(c.file).find(fingerprint), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LinkedFile,
    ::testing::Values(linked_file{"MonomerJobSymbolic", "ion001.gjf", link::symbolic, false, true},
                      linked_file{"MonomerJobHard", "ion001.gjf", link::hard, false, true},
                      linked_file{"MonomerJobToNowhere", "ion002.gjf", link::dangling, false, true},
                      linked_file{"TripleFieldJobSymbolic", "field_ion001-ion002-ion004.gjf", link::symbolic, false,
                                  true},
                      linked_file{"PairJobHard", "ion001-ion004.gjf", link::hard, false, true},
                      linked_file{"JobListSymbolic", "filename.dat", link::symbolic, false, true},
                      linked_file{"JobListHard", "filename.dat", link::hard, false, true},
                      linked_file{"ReportSymbolic", "out.data", link::symbolic, true, true},
                      linked_file{"ReportHard", "out.data", link::hard, true, true},
                      linked_file{"ReportToNowhere", "out.data", link::dangling, true, true},
                      linked_file{"FingerprintSymbolic", "fingerprint.dat", link::symbolic, false, false},
                      linked_file{"FingerprintHard", "fingerprint.dat", link::hard, false, false},
                      linked_file{"FingerprintToNowhere", "fingerprint.dat", link::dangling, false, false},
                      linked_file{"PlanSymbolic", "plan.json", link::symbolic, false, false},
                      linked_file{"PlanHard", "plan.json", link::hard, false, false},
                      linked_file{"ReportRecordSymbolic", "out.fingerprint", link::symbolic, true, false},
                      linked_file{"ReportRecordHard", "out.fingerprint", link::hard, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy made with cp -al shares every file with the original: a run in the
// copy refuses at the first file it would write into, and the original's
// files, its report above all, stay as they were.
TEST(LinkedFile, ARunInACopyOfHardLinksLeavesTheOriginalAsItWas) {
    scratch_dir original, copy;
    copy_cluster(original);
    run_ionmbe(original.path());
    write_finished_outputs(original);
    ASSERT_EQ(run_ionmbe(original.path()).status, 0);
    const std::string report = original.read("out.data");
    const std::string record = original.read("out.fingerprint");
    for (const auto& e : fs::directory_iterator(original.path()))
        fs::create_hard_link(e.path(), copy / e.path().filename().string());

    const run_result r = run_ionmbe(copy.path());
    expect_diagnostic(r, "ion001.gjf");
    EXPECT_EQ(original.read("out.data"), report);
    EXPECT_EQ(original.read("out.fingerprint"), record);
    EXPECT_EQ(original.read("fingerprint.dat"), fingerprint_of_inputs(original) + "\n");
    EXPECT_EQ(original.read("ion001.gjf"), read_file(cluster_data / "golden" / "ion001.gjf"));
}

}  // namespace
