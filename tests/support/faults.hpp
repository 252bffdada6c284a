#pragma once
// Shared checks of the fault tests: how a run that ends on a fault looks
// from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "run_helpers.hpp"

namespace ionmbe::testing {

// The run failed with nothing on stdout and a one-line diagnostic naming
// `file` and, when `line` is above 0, that line of it.
inline void expect_diagnostic(const run_result& r, const std::string& file, long line = 0) {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::string place = line > 0 ? file + ", line " + std::to_string(line) : file;
    EXPECT_NE(r.err.find(place), std::string::npos) << "expected " << place << " in: " << r.err;
}

}  // namespace ionmbe::testing
