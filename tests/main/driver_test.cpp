#include <gtest/gtest.h>

#include <filesystem>

#include "run_helpers.hpp"

using namespace ionmbe::testing;

TEST(Driver, EmptyDirectoryFailsOnTheMissingStructureFileAndCreatesNothing) {
    scratch_dir dir;
    run_result r = run_ionmbe(dir.path(), "some ignored arguments");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ionic_min.pdb"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
