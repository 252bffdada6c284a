/*
 * Runs the program with an argument, expecting exit status 0 and nothing on either output stream.
 */
#include <gtest/gtest.h>

#include "run_helpers.hpp"

using namespace ionmbe::testing;

TEST(Driver, EmptyStagesPrintNothingAndSucceed) {
    scratch_dir dir;
    run_result r = run_ionmbe(dir.path(), "some ignored arguments");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}
