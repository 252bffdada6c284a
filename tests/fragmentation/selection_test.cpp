// Pair and triple selection on clusters built in memory. Each residue's
// atoms are given as points; the jobs of the selected fragments are
// written into a scratch directory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "cluster_inputs.hpp"
#include "fragmentation/steps.hpp"
#include "state/variables.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

using residue = std::vector<point>;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double above6 = std::nextafter(6.0, 7.0);
const double above4 = std::nextafter(4.0, 5.0);

// Fills natom, nres, resnum and coord from the residues, atoms residue by
// residue.
std::unique_ptr<variables> cluster(const std::vector<residue>& residues) {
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
            ++m;
            v->resnum(m) = static_cast<std::int32_t>(r + 1);
            for (int axis = 1; axis <= 3; ++axis) v->coord(m, axis) = p[static_cast<std::size_t>(axis - 1)];
        }
    return v;
}

// Runs both selections in a scratch directory.
void select(variables& v, const scratch_dir& dir) {
    working_dir here(dir.path());
    residue_atoms atoms(v);
    job_writer jobs(v, atoms);
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    residue_contacts contacts(atoms);
    v.cut2 = pair_cutoff;
    select_pairs(v, contacts, write_jobs);
    v.cut3 = triple_cutoff;
    select_triples(v, contacts, write_jobs);
}

struct pair_case {
    const char* name;
    residue first, second;
    bool selected;
    friend void PrintTo(const pair_case& c, std::ostream* os) { *os << c.name; }
};

class PairSelection : public ::testing::TestWithParam<pair_case> {};

TEST_P(PairSelection, DecidesByTheClosestAtomsAtSixInclusive) {
    const pair_case& c = GetParam();
    auto v = cluster({c.first, c.second});
    scratch_dir dir;
    select(*v, dir);
    EXPECT_EQ(v->conn(1, 2), c.selected);
    EXPECT_FALSE(v->conn(2, 1));
    EXPECT_FALSE(v->conn(1, 1));
    EXPECT_EQ(dir.exists("ion001-ion002.gjf"), c.selected);
    EXPECT_EQ(dir.exists("field_ion001-ion002.gjf"), c.selected);
}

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

TEST(Selection, FewerThanTwoResiduesSelectNothing) {
    auto v = cluster({{{0, 0, 0}, {1, 0, 0}}});
    scratch_dir dir;
    select(*v, dir);
    EXPECT_EQ(files_in(dir), std::set<std::string>{});
}

// The exhaustive scans, as a reference: every atom of one residue against
// every atom of the other, with the same distance and inclusive test.
bool touch(const variables& v, int i, int j, double cut) {
    bool near = false;
    for (int a = 1; a <= v.natom; ++a)
        for (int b = 1; b <= v.natom; ++b) {
            if (v.resnum(a) != i || v.resnum(b) != j) continue;
            double dx = v.coord(a, 1) - v.coord(b, 1), dy = v.coord(a, 2) - v.coord(b, 2),
                   dz = v.coord(a, 3) - v.coord(b, 3);
            double xx = dx * dx, yy = dy * dy, zz = dz * dz;
            double sum = xx + yy;
            sum = sum + zz;
            if (cut >= std::sqrt(sum)) near = true;
        }
    return near;
}

TEST(Selection, GivesTheTablesOfTheExhaustiveScansOnARandomCluster) {
    // 40 residues of 1 to 4 atoms in a box sized so that many pairs and
    // triples sit near the cut-offs; the atoms of residues are interleaved.
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> position(0.0, 14.0);
    std::uniform_int_distribution<int> residue_of(1, 40);
    auto v = std::make_unique<variables>();
    v->natom = 100;
    v->charge.allocate(100);
    v->coord.allocate(100);
    for (int m = 1; m <= 100; ++m) {
        v->resnum(m) = m == 100 ? 40 : residue_of(random);
        for (int axis = 1; axis <= 3; ++axis) v->coord(m, axis) = position(random);
    }
    v->nres = 40;
    scratch_dir dir;
    select(*v, dir);
    int pairs = 0, triples = 0;
    for (int i = 1; i <= 40; ++i)
        for (int j = i + 1; j <= 40; ++j) {
            bool pair = touch(*v, i, j, 6.0);
            ASSERT_EQ(v->conn(i, j), pair) << i << ' ' << j;
            pairs += pair;
            for (int k = j + 1; k <= 40; ++k) {
                bool triple = pair && touch(*v, i, k, 4.0) && touch(*v, j, k, 4.0);
                ASSERT_EQ(v->conn3(i, j, k), triple) << i << ' ' << j << ' ' << k;
                triples += triple;
            }
        }
    EXPECT_GT(pairs, 40);  // the cluster does exercise both rules
    EXPECT_GT(triples, 10);
}

}  // namespace
