#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cluster_inputs.hpp"
#include "energy_cal_fixture.hpp"
#include "run_helpers.hpp"

using namespace ionmbe::testing;

namespace {

namespace fs = std::filesystem;

// Every file of `dir` with its content and modification time: a file
// rewritten with the same content still differs.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const scratch_dir& dir) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files[e.path().filename().string()] = {read_file(e.path()), fs::last_write_time(e.path())};
    return files;
}

// The cluster's inputs and the jobs of a first run.
void first_run(const scratch_dir& dir) {
    copy_cluster(dir);
    ASSERT_EQ(run_ionmbe(dir.path()).status, 1);
}

}  // namespace

TEST(Driver, EmptyDirectoryFailsOnTheMissingStructureFileAndCreatesNothing) {
    scratch_dir dir;
    run_result r = run_ionmbe(dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ionic_min.pdb"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// 0 after a complete run, 1 after a failed one (a first run stops at the
// first job output), each silent on standard output.
TEST(Driver, ExitStatusOfACompleteAndOfAFailedRun) {
    scratch_dir dir;
    copy_cluster(dir);
    run_result first = run_ionmbe(dir.path());
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(first.out, "");
    EXPECT_NE(first.err.find("ion001.log"), std::string::npos) << first.err;
    write_finished_outputs(dir);
    run_result second = run_ionmbe(dir.path());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(dir.exists("out.data"));
}

TEST(Driver, HelpAndVersionPrintAndTouchNothing) {
    scratch_dir dir;
    first_run(dir);
    const auto before = snapshot(dir);

    run_result help = run_ionmbe(dir.path(), "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("usage: ionmbe [--plan | --help | --version]\n")) << help.out;
    for (const char* said : {"no arguments", "ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd", "filename.dat", "TAG.log",
                             "out.data", "Exit status: 0", "files.md", "running-jobs.md", "share/doc/ionmbe/docs/"})
        EXPECT_NE(help.out.find(said), std::string::npos) << said;
    // -h is --help, as for every other command and for Psi4.
    run_result h = run_ionmbe(dir.path(), "-h");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(h.out, help.out);

    run_result version = run_ionmbe(dir.path(), "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "ionmbe " IONMBE_VERSION "\n");
    EXPECT_EQ(version.out, "ionmbe 1.0.0\n");

    EXPECT_EQ(snapshot(dir), before);
}

// Any other argument is a usage error: one line on standard error, exit
// status 2, and no file read or written.
TEST(Driver, AnyOtherArgumentIsAUsageError) {
    const char* usage = "; usage: ionmbe [--plan | --help | --version]\n";
    struct {
        const char* args;
        std::string said;
    } rows[] = {
        {"some ignored arguments", "ionmbe: unexpected argument 'some'"},
        {"-x", "ionmbe: unexpected argument '-x'"},
        {"-h extra", "ionmbe: unexpected argument 'extra'"},
        {"--versions", "ionmbe: unexpected argument '--versions'"},
        {"--help extra", "ionmbe: unexpected argument 'extra'"},
        {"--plan extra", "ionmbe: unexpected argument 'extra'"},
        {"--version --help", "ionmbe: unexpected argument '--help'"},
        {"''", "ionmbe: unexpected argument ''"},
        {"\"$(printf 'a\\nb')\"", "ionmbe: unexpected argument 'a\\x0ab'"},
        {"\"$(printf 'a\\rb')\"", "ionmbe: unexpected argument 'a\\x0db'"},
        // A byte order mark and the bytes of a UTF-8 character, as bytes.
        {"\"$(printf '\\357\\273\\277-h')\"", "ionmbe: unexpected argument '\\xef\\xbb\\xbf-h'"},
        {"\"$(printf 'caf\\303\\251')\"", "ionmbe: unexpected argument 'caf\\xc3\\xa9'"},
    };
    scratch_dir dir;
    first_run(dir);
    const auto before = snapshot(dir);
    for (const auto& r : rows) {
        run_result run = run_ionmbe(dir.path(), r.args);
        EXPECT_EQ(run.status, 2) << r.args;
        EXPECT_EQ(run.out, "") << r.args;
        EXPECT_EQ(run.err, r.said + usage) << r.args;
    }
    EXPECT_EQ(snapshot(dir), before);

    // Nothing is read either: in an empty directory there is no diagnostic
    // of a missing input.
    scratch_dir empty;
    run_result run = run_ionmbe(empty.path(), "-x");
    EXPECT_EQ(run.err, std::string("ionmbe: unexpected argument '-x'") + usage);
    EXPECT_TRUE(fs::is_empty(empty.path()));
}
