// Pair and triple selection on clusters built in memory. Each residue's
// atoms are given as points; the jobs of the selected fragments are
// written into a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <ostream>
#include <set>
#include <vector>

#include "cluster_inputs.hpp"
#include "fragmentation/steps.hpp"
#include "random_cluster.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

using residue = std::vector<point>;

// Comparisons with a NaN are false, so a distance computed from this coordinate counts as within
// no cut-off.
const double nan = std::numeric_limits<double>::quiet_NaN();
// The smallest double greater than 6.0. Its square still rounds to a value above 36, so it lies
// outside whether distances or their squares are compared; the same holds for above4 and 16.
const double above6 = std::nextafter(6.0, 7.0);
const double above4 = std::nextafter(4.0, 5.0);

// Fills natom, nres, resnum and coord from the residues, atoms residue by
// residue.
std::unique_ptr<variables> cluster(const std::vector<residue>& residues) {
    // Works in two passes: the atoms are counted first because charge and coord are sized before
    // they are filled. An empty residue still counts in nres, although no atom carries its number.
    auto v = std::make_unique<variables>();
    std::int32_t natom = 0;
    for (const residue& r : residues) natom += static_cast<std::int32_t>(r.size());
    v->natom = natom;
    v->nres = static_cast<std::int32_t>(residues.size());
    v->charge.allocate(natom);
    v->coord.allocate(natom);
    std::int32_t m = 0;
    for (std::size_t r = 0; r < residues.size(); ++r)
        for (const point& p : residues[r]) {
            // The tables are indexed from 1, so m is raised before its first use and r + 1 is
            // stored. Residues of two atoms and one atom give resnum 1, 1, 2.
            ++m;
            v->resnum(m) = static_cast<std::int32_t>(r + 1);
            for (int axis = 1; axis <= 3; ++axis) v->coord(m, axis) = p[static_cast<std::size_t>(axis - 1)];
        }
    return v;
}

// Runs both selections in a scratch directory.
void select(variables& v, const scratch_dir& dir, const selection_settings& s = {}) {
    // The job writer is given no directory, so this has to stand before the first job is written;
    // the tests then look for the files in dir.
    working_dir here(dir.path());
    residue_atoms atoms(v);
    job_writer jobs(v, atoms);
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    residue_contacts contacts(atoms);
    // Neither selection takes the settings as an argument. They travel in v, so they must be set
    // before the first call.
    v.cut2 = s.cut2;
    v.cut3 = s.cut3;
    v.rule3 = s.rule3;
    // Pairs go first because the triple rule asks for a selected pair on top of its two distances.
    select_pairs(v, contacts, write_jobs);
    select_triples(v, contacts, write_jobs);
}

using triple = std::array<std::int32_t, 3>;

// Both selections without job files: the triples in the order they were
// selected, checked against conn3.
std::vector<triple> triples_selected(variables& v, const selection_settings& s) {
    // Built anew on every call, so a test may change resnum between two calls on the same cluster.
    residue_atoms atoms(v);
    residue_contacts contacts(atoms);
    v.cut2 = s.cut2;
    v.cut3 = s.cut3;
    v.rule3 = s.rule3;
    std::vector<triple> triples;
    select_pairs(v, contacts, [](std::span<const std::int32_t>) {});
    select_triples(v, contacts, [&](std::span<const std::int32_t> t) { triples.push_back({t[0], t[1], t[2]}); });
    std::size_t in_table = 0;
    // Scans the whole cube, not just i < j < k, so that a flag under another order of the indices,
    // or one left from an earlier run, shows up as a surplus.
    for (int i = 1; i <= v.nres; ++i)
        for (int j = 1; j <= v.nres; ++j)
            for (int k = 1; k <= v.nres; ++k) in_table += v.conn3(i, j, k);
    // As long as no triple is reported twice, this count and the flag check below together mean
    // that the table holds the reported triples and nothing else.
    EXPECT_EQ(in_table, triples.size());
    for (const triple& t : triples) EXPECT_TRUE(v.conn3(t[0], t[1], t[2]));
    EXPECT_TRUE(std::is_sorted(triples.begin(), triples.end()));  // lexicographic, as the job files
    return triples;
}

// The distances are the defaults, so results differ from those of an empty settings object through
// the rule alone.
const selection_settings by_any{pair_cutoff, triple_cutoff, triple_rule::any};

struct pair_case {
    const char* name;
    residue first, second;
    bool selected;
    // GoogleTest finds this by argument-dependent lookup and prints the name of a failing case
    // instead of its raw bytes.
    friend void PrintTo(const pair_case& c, std::ostream* os) { *os << c.name; }
};

class PairSelection : public ::testing::TestWithParam<pair_case> {};

TEST_P(PairSelection, DecidesByTheClosestAtomsAtSixInclusive) {
    const pair_case& c = GetParam();
    auto v = cluster({c.first, c.second});
    scratch_dir dir;
    select(*v, dir);
    EXPECT_EQ(v->conn(1, 2), c.selected);
    // A pair is stored once, lower index first. The mirrored entry and the diagonal stay clear, so
    // a lookup has to order its indices.
    EXPECT_FALSE(v->conn(2, 1));
    EXPECT_FALSE(v->conn(1, 1));
    // Checked both ways: a selected pair has both of its files, a rejected one has neither.
    EXPECT_EQ(dir.exists("ion001-ion002.gjf"), c.selected);
    EXPECT_EQ(dir.exists("field_ion001-ion002.gjf"), c.selected);
}

// On three axes the differences 2, 4, 4 give 4 + 16 + 16 = 36, exactly 6. In OneAtomPairTouches
// one of four atom distances is 6 and the rest are 16 or more, which is enough. The closest atoms
// of AllFar are 7.5 - 1 = 6.5 apart. A NaN atom neither selects nor hides a neighbour at 3.0, and
// an empty residue has no atom to compare.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairSelection,
    ::testing::Values(pair_case{"ExactlySix", {{0, 0, 0}}, {{6, 0, 0}}, true},
                      pair_case{"ExactlySixOnThreeAxes", {{1, 2, 2}}, {{-1, -2, -2}}, true},
                      pair_case{"NextDoubleAboveSix", {{0, 0, 0}}, {{above6, 0, 0}}, false},
                      pair_case{"NextDoubleAboveSixNegative", {{above6, 0, 0}}, {{0, 0, 0}}, false},
                      pair_case{"OneAtomPairTouches", {{-10, 0, 0}, {0, 0, 0}}, {{6, 0, 0}, {20, 5, 5}}, true},
                      pair_case{"AllFar", {{0, 0, 0}, {0, 1, 0}}, {{0, 8, 0}, {0, 7.5, 0}}, false},
                      pair_case{"NotANumberNeverSelects", {{nan, 0, 0}}, {{0, 0, 0}}, false},
                      pair_case{"NotANumberBesideAnAtomThatTouches", {{nan, 0, 0}, {0, 0, 0}}, {{3, 0, 0}}, true},
                      pair_case{"EmptyResidue", {}, {{0, 0, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct triple_case {
    const char* name;
    // The position fixes the number: these become residues 1, 2 and 3. Swapping two of them can
    // change the expected result under the numbered rule.
    residue first, second, third;
    bool selected;
    friend void PrintTo(const triple_case& c, std::ostream* os) { *os << c.name; }
};

class TripleSelection : public ::testing::TestWithParam<triple_case> {};

TEST_P(TripleSelection, NeedsAPairOfTheLowerTwoAndTheHighestWithinFourOfBoth) {
    const triple_case& c = GetParam();
    auto v = cluster({c.first, c.second, c.third});
    scratch_dir dir;
    select(*v, dir);
    EXPECT_EQ(v->conn3(1, 2, 3), c.selected);
    // The five other orders of 1, 2, 3. A triple is stored in ascending order alone, so these stay
    // clear even when it is selected.
    for (auto [i, j, k] : {std::array{1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}})
        EXPECT_FALSE(v->conn3(i, j, k)) << i << j << k;
    EXPECT_EQ(dir.exists("ion001-ion002-ion003.gjf"), c.selected);
    EXPECT_EQ(dir.exists("field_ion001-ion002-ion003.gjf"), c.selected);
}

// A middle residue 3.2 from two others that lie 5.0 apart.
const point left{-2.5, 0, 0}, middle{0, 2, 0}, right{2.5, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, TripleSelection,
    ::testing::Values(triple_case{"ExactlyFourFromBoth", {{4, 0, 0}}, {{0, 4, 0}}, {{0, 0, 0}}, true},
                      triple_case{"NextDoubleAboveFourFromTheFirst", {{above4, 0, 0}}, {{0, 4, 0}}, {{0, 0, 0}}, false},
                      triple_case{
                          "NextDoubleAboveFourFromTheSecond", {{4, 0, 0}}, {{0, above4, 0}}, {{0, 0, 0}}, false},
                      triple_case{"LowerTwoNotAPair", {{-3.5, 0, 0}}, {{3.5, 0, 0}}, {{0, 0, 0}}, false},
                      triple_case{"LowerTwoAPairButNotWithinFour", {{-2.5, 0, 0}}, {{2.5, 0, 0}}, {{0, 1, 0}}, true},
                      triple_case{"MiddleResidueHighest", {left}, {right}, {middle}, true},
                      triple_case{"MiddleResidueLowest", {middle}, {left}, {right}, false},
                      triple_case{"MiddleResidueInTheMiddle", {left}, {middle}, {right}, false},
                      triple_case{"ThirdNearOnlyTheFirst", {{0, 0, 0}}, {{5, 0, 0}}, {{-3, 0, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class AnyTripleSelection : public ::testing::TestWithParam<triple_case> {};

TEST_P(AnyTripleSelection, NeedsOneResidueWithinFourOfBothOthersAndThoseTwoAPair) {
    const triple_case& c = GetParam();
    auto v = cluster({c.first, c.second, c.third});
    scratch_dir dir;
    // The same clusters could pass by a different centre here, so the rule is given explicitly;
    // the default is numbered.
    select(*v, dir, by_any);
    EXPECT_EQ(v->conn3(1, 2, 3), c.selected);
    for (auto [i, j, k] : {std::array{1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}})
        EXPECT_FALSE(v->conn3(i, j, k)) << i << j << k;
    EXPECT_EQ(dir.exists("ion001-ion002-ion003.gjf"), c.selected);
    EXPECT_EQ(dir.exists("field_ion001-ion002-ion003.gjf"), c.selected);
}

// The three middle-residue cases hold the same points in different orders and are all selected,
// unlike above. Three residues at 0, 3 and -3 put the outer two exactly 6.0 apart, still a pair;
// at 3.5 and -3.5 they are 7.0 apart and the triple falls. In the last case the distances are 3.0,
// 4.5 and 7.5, so no residue is near both others.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnyTripleSelection,
    ::testing::Values(triple_case{"ExactlyFourFromBoth", {{4, 0, 0}}, {{0, 4, 0}}, {{0, 0, 0}}, true},
                      triple_case{"MiddleResidueHighest", {left}, {right}, {middle}, true},
                      triple_case{"MiddleResidueLowest", {middle}, {left}, {right}, true},
                      triple_case{"MiddleResidueInTheMiddle", {left}, {middle}, {right}, true},
                      triple_case{"LowestNearBothOthersExactlySixApart", {{0, 0, 0}}, {{3, 0, 0}}, {{-3, 0, 0}}, true},
                      triple_case{"LowestNearBothOthersNotAPair", {{0, 0, 0}}, {{3.5, 0, 0}}, {{-3.5, 0, 0}}, false},
                      triple_case{"MiddleNearBothOthersNotAPair", {{3.5, 0, 0}}, {{0, 0, 0}}, {{-3.5, 0, 0}}, false},
                      triple_case{
                          "NextDoubleAboveFourFromTheNearest", {{0, 0, 0}}, {{above4, 0, 0}}, {{-4, 0, 0}}, false},
                      triple_case{"OnlyOneResiduePairWithinFour", {{0, 0, 0}}, {{3, 0, 0}}, {{7.5, 0, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Six residues of one atom: B (3, 0) within 4.0 of A (0, 0), C (6, 0) and
// D (3, 3); C within 4.0 of E (9, 0); F far from all. The pairs within 6.0
// are A-B, A-C, A-D, B-C, B-D, B-E, C-D, C-E. Whatever the numbering, any
// takes the triples whose centre is B (A-B-C, A-B-D, B-C-D) or C (B-C-E);
// numbered takes a triple only when its centre is numbered last of the
// three, so in the order A to F none of them.
TEST(Selection, AnyTakesTheSameTriplesWhateverTheNumbering) {
    const std::array<point, 6> at = {point{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {3, 3, 0}, {9, 0, 0}, {20, 0, 0}};
    using residues = std::set<std::int32_t>;  // A = 0 to F = 5
    const std::set<residues> centred_on_b_or_c = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {1, 2, 4}};
    std::array<std::int32_t, 6> number{};  // residue index of A to F
    // Ascending order is where next_permutation has to start in order to visit every numbering.
    std::iota(number.begin(), number.end(), 1);
    std::set<std::set<residues>> numbered_sets;
    auto v = cluster({{at[0]}, {at[1]}, {at[2]}, {at[3]}, {at[4]}, {at[5]}});  // atom r + 1 is residue r
    int numberings = 0;
    do {
        // The points stay where they are and just the residue numbers move, so a differing result
        // can come from the numbering alone.
        for (std::size_t r = 0; r < 6; ++r) v->resnum(static_cast<long>(r + 1)) = number[r];
        // Translates residue indices back to letters by their position in number. With number = 2,
        // 1, 3, 4, 5, 6 the index 1 is found at position 1, which is B. Sets drop the order, so
        // results of different numberings compare equal when they hold the same residues.
        auto as_residues = [&](const std::vector<triple>& triples) {
            std::set<residues> sets;
            for (const triple& t : triples) {
                residues members;
                for (std::int32_t index : t)
                    members.insert(
                        static_cast<std::int32_t>(std::find(number.begin(), number.end(), index) - number.begin()));
                sets.insert(members);
            }
            return sets;
        };
        const std::set<residues> any = as_residues(triples_selected(*v, by_any));
        // ASSERT ends the test at the first failing numbering, which keeps one fault from being
        // reported hundreds of times.
        ASSERT_EQ(any, centred_on_b_or_c)
            << "numbering " << number[0] << number[1] << number[2] << number[3] << number[4] << number[5];
        const std::set<residues> numbered = as_residues(triples_selected(*v, {}));
        // includes needs both ranges sorted, which sets guarantee. Numbered accepts one of the
        // three centres that any accepts, so its triples must be a subset.
        EXPECT_TRUE(std::includes(any.begin(), any.end(), numbered.begin(), numbered.end()));
        if (numberings == 0) {
            EXPECT_EQ(numbered, std::set<residues>{});  // A to F in order: no centre last
        }
        numbered_sets.insert(numbered);
        ++numberings;
    } while (std::next_permutation(number.begin(), number.end()));
    // 6! = 720, so the loop did run through every numbering.
    EXPECT_EQ(numberings, 720);
    EXPECT_GT(numbered_sets.size(), 1u);  // the numbering does change what numbered takes
}

TEST(Selection, FewerThanTwoResiduesSelectNothing) {
    // One residue with two atoms 1.0 apart: a contact inside a residue must not count as a pair.
    auto v = cluster({{{0, 0, 0}, {1, 0, 0}}});
    scratch_dir dir;
    select(*v, dir);
    EXPECT_EQ(files_in(dir), std::set<std::string>{});
}

TEST(Selection, GivesTheTablesOfTheExhaustiveScansOnARandomCluster) {
    // 40 residues of 1 to 4 atoms in a box sized so that many pairs and
    // triples sit near the cut-offs; the atoms of residues are interleaved.
    auto v = random_cluster(20240601, 100, 40, 14.0);
    scratch_dir dir;
    select(*v, dir);
    int pairs = 0, triples = 0;
    for (int i = 1; i <= 40; ++i)
        for (int j = i + 1; j <= 40; ++j) {
            bool pair = touch(*v, i, j, 6.0);
            ASSERT_EQ(v->conn(i, j), pair) << i << ' ' << j;
            pairs += pair;
            for (int k = j + 1; k <= 40; ++k) {
                // The rule spelled out: k is the highest index because of the loop bounds, so it
                // is the one that must be near both others.
                bool triple = pair && touch(*v, i, k, 4.0) && touch(*v, j, k, 4.0);
                ASSERT_EQ(v->conn3(i, j, k), triple) << i << ' ' << j << ' ' << k;
                triples += triple;
            }
        }
    EXPECT_GT(pairs, 40);  // the cluster does exercise both rules
    EXPECT_GT(triples, 10);
}

struct settings_case {
    const char* name;
    selection_settings settings;
    friend void PrintTo(const settings_case& c, std::ostream* os) { *os << c.name; }
};

class SelectionBySettings : public ::testing::TestWithParam<settings_case> {};

// The exhaustive scans against the cut-offs and rule of each setting.
TEST_P(SelectionBySettings, GivesTheTablesOfTheExhaustiveScansOnARandomCluster) {
    const selection_settings& s = GetParam().settings;
    auto v = random_cluster(20240602, 100, 40, 16.0);
    // Has to run before the loops below, which read the conn table it fills.
    const std::vector<triple> triples = triples_selected(*v, s);
    std::vector<triple> expected;
    auto pair = [&](int a, int b) { return touch(*v, a, b, s.cut2); };
    auto near = [&](int a, int b) { return touch(*v, a, b, s.cut3); };
    int pairs = 0;
    for (int i = 1; i <= 40; ++i)
        for (int j = i + 1; j <= 40; ++j) {
            ASSERT_EQ(v->conn(i, j), pair(i, j)) << i << ' ' << j;
            pairs += pair(i, j);
            for (int k = j + 1; k <= 40; ++k) {
                // The numbered rule is this condition alone. With i-j and i-k at 3.0 and j-k at
                // 5.5 under the default distances, it fails on j-k, while i_centre holds.
                const bool k_centre = pair(i, j) && near(i, k) && near(j, k);
                const bool i_centre = pair(j, k) && near(i, j) && near(i, k);
                const bool j_centre = pair(i, k) && near(i, j) && near(j, k);
                const bool any = s.rule3 == triple_rule::any;
                // One push however many centres fit, so a tight triple is expected once. The loops
                // run in ascending order, which lets the comparison below check the order too.
                if (k_centre || (any && (i_centre || j_centre))) expected.push_back({i, j, k});
            }
        }
    EXPECT_EQ(triples, expected);
    EXPECT_GT(pairs, 40);  // the cluster does exercise both rules
    EXPECT_GT(triples.size(), 10u);
    // Holds because cut3 is at most cut2 in every listed setting, so residues near each other are
    // also a pair. A setting with a larger cut3 would break this check.
    for (const triple& t : triples)  // every pair of a triple is a selected pair
        EXPECT_TRUE(v->conn(t[0], t[1]) && v->conn(t[0], t[2]) && v->conn(t[1], t[2]));
}

// With both distances at 5.0 the three centre conditions become the same one, so any and numbered
// agree there.
INSTANTIATE_TEST_SUITE_P(Cases, SelectionBySettings,
                         ::testing::Values(settings_case{"Defaults", {}}, settings_case{"DefaultsAny", by_any},
                                           settings_case{"Wider", {8.0, 5.0, triple_rule::numbered}},
                                           settings_case{"WiderAny", {8.0, 5.0, triple_rule::any}},
                                           settings_case{"EqualDistancesAny", {5.0, 5.0, triple_rule::any}},
                                           settings_case{"NarrowNumbered", {4.5, 3.5, triple_rule::numbered}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
