// The settings file's grammar on good input: what each file gives. Its
// errors are tested on whole runs (tests/main/settings_run_test.cpp).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <string>

#include "fragmentation/steps.hpp"
#include "textio/read.hpp"

using namespace ionmbe;

namespace {

struct good_file {
    const char* name;
    std::string bytes;
    double cut2, cut3;
    triple_rule rule3;
    // Defaults for the two four-body values, so rows about the other keys can leave them out.
    std::int32_t max_body = 3;
    double cut4 = 3.0;
    friend void PrintTo(const good_file& g, std::ostream* os) { *os << g.name; }
};

// Short names for the table rows below.
const triple_rule numbered = triple_rule::numbered, any = triple_rule::any;

class GoodSettings : public ::testing::TestWithParam<good_file> {};

TEST_P(GoodSettings, GiveTheirValuesAndTheDefaultsForTheRest) {
    const good_file& g = GetParam();
    // The contents are handed over as a string, so a row can spell out carriage returns, tabs or a
    // missing last line feed exactly.
    const selection_settings s = parse_settings("ionmbe.cfg", g.bytes);
    // Exact comparison of doubles: a value such as 0.001 must be read as the same double the
    // compiler makes of the literal.
    EXPECT_EQ(s.cut2, g.cut2);
    EXPECT_EQ(s.cut3, g.cut3);
    EXPECT_EQ(s.rule3, g.rule3);
    EXPECT_EQ(s.max_body, g.max_body);
    EXPECT_EQ(s.cut4, g.cut4);
}

// Each row lists the full result, so a key missing from the text shows up as its default:
// pair_cutoff = 8.0 alone leaves the triple distance at 4.0. An indented # line still counts as a
// comment, which is why its 8.0 has no effect. PairDownToTheDefaultTriple and
// TripleUpToTheDefaultPair make the two distances equal, at 4.0 and 6.0, and both are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodSettings,
    ::testing::Values(
        good_file{"Empty", "", 6.0, 4.0, numbered},
        good_file{"CommentsAndBlankLines", "# selection\n\n  \t\n   # pair_cutoff = 8.0\n", 6.0, 4.0, numbered},
        good_file{"AllThree", "pair_cutoff = 8.0\ntriple_cutoff = 5.0\ntriple_rule = any\n", 8.0, 5.0, any},
        good_file{"AnyOrder", "triple_rule = any\ntriple_cutoff = 5.5\npair_cutoff = 10\n", 10.0, 5.5, any},
        good_file{"BlanksAndTabsAroundOrNone", " \tpair_cutoff=7.25\t\ntriple_cutoff =3 \n", 7.25, 3.0, numbered},
        good_file{"CarriageReturnsAndNoLastLineFeed", "pair_cutoff = 8.0\r\ntriple_rule = numbered", 8.0, 4.0,
                  numbered},
        good_file{"PairDownToTheDefaultTriple", "pair_cutoff = 4.0\n", 4.0, 4.0, numbered},
        good_file{"TripleUpToTheDefaultPair", "triple_cutoff = 6\n", 6.0, 6.0, numbered},
        good_file{"TheWidestAndANarrow", "pair_cutoff = 99\ntriple_cutoff = 0.001\n", 99.0, 0.001, numbered},
        good_file{"TheDefaultsWrittenOut", "pair_cutoff = 6.0\ntriple_cutoff = 4.0\ntriple_rule = numbered\n", 6.0, 4.0,
                  numbered},
        good_file{"FourBodies", "max_body = 4\n", 6.0, 4.0, numbered, 4, 3.0},
        good_file{"ThreeBodiesWrittenOut", "max_body = 3\n", 6.0, 4.0, numbered, 3, 3.0},
        good_file{"FourBodiesAndTheirDistance", "quad_cutoff = 4\n\tmax_body=4 \r\n", 6.0, 4.0, numbered, 4, 4.0},
        // quad_cutoff is not bound by the other distances, and is read even
        // when only max_body = 4 would use it.
        good_file{"QuadBeyondThePair", "max_body = 4\nquad_cutoff = 99\n", 6.0, 4.0, numbered, 4, 99.0},
        good_file{"QuadAloneWithThreeBodies", "quad_cutoff = 2.5\n", 6.0, 4.0, numbered, 3, 2.5},
        good_file{"EveryOne",
                  "pair_cutoff = 8.0\ntriple_cutoff = 5.0\ntriple_rule = any\nmax_body = 4\nquad_cutoff = 3.25\n", 8.0,
                  5.0, any, 4, 3.25}),
    [](const auto& info) { return std::string(info.param.name); });

// The selection compares against these values bit for bit: a file that
// writes the defaults selects exactly as one that does not exist.
TEST(SettingsDefaults, AreTheDistancesAsWrittenBitForBit) {
    // Built without parsing anything, so it carries the member defaults that apply when there is
    // no file.
    const selection_settings none;
    const selection_settings written = parse_settings("ionmbe.cfg", "pair_cutoff = 6.0\ntriple_cutoff = 4.0\n");
    // Comparing the bits is stricter than ==, which for example takes 0.0 and -0.0 as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(written.cut2), std::bit_cast<std::uint64_t>(none.cut2));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(written.cut3), std::bit_cast<std::uint64_t>(none.cut3));
    // Pins the defaults to literals. The comparisons above would still pass if both sides moved to
    // another value together.
    EXPECT_EQ(none.cut2, 6.0);
    EXPECT_EQ(none.cut3, 4.0);
    EXPECT_EQ(none.rule3, triple_rule::numbered);
    // Each default exists as text and as a number. Changing one without the other fails here.
    EXPECT_EQ(decimal_number(pair_cutoff_text), pair_cutoff);
    EXPECT_EQ(decimal_number(triple_cutoff_text), triple_cutoff);
    // max_body stays at 3, so this also shows that the quad distance is parsed when no tetramers
    // are asked for.
    const selection_settings quad = parse_settings("ionmbe.cfg", "max_body = 3\nquad_cutoff = 3.0\n");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(quad.cut4), std::bit_cast<std::uint64_t>(none.cut4));
    EXPECT_EQ(none.max_body, 3);
    EXPECT_EQ(none.cut4, 3.0);
    EXPECT_EQ(decimal_number(quad_cutoff_text), quad_cutoff);
}

}  // namespace
