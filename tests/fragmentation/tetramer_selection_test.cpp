// Tetramer selection (max_body = 4) on clusters built in memory: which sets
// of four residues are taken, which of their pairs and triples are taken
// with them, in which order the jobs come, and that the numbering of the
// residues changes none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "fragmentation/steps.hpp"
#include "random_cluster.hpp"
#include "state/fragments.hpp"
#include "state/variables.hpp"
#include "textio/job_tag.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

using residue = std::vector<point>;
using tetramer = std::array<std::int32_t, 4>;

const double above9 = std::nextafter(9.0, 10.0);  // 3.0000000000000018 from 6.0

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

// The defaults, with four bodies.
selection_settings four_bodies(double cut4 = quad_cutoff, triple_rule rule = triple_rule::numbered) {
    selection_settings s;
    s.rule3 = rule;
    s.max_body = 4;
    s.cut4 = cut4;
    return s;
}

// The three selections of stage 1, with `jobs` given every fragment in the
// order stage 1 writes its jobs.
void select_all(variables& v, const selection_settings& s, std::vector<std::string>* jobs = nullptr) {
    residue_atoms atoms(v);
    residue_contacts contacts(atoms);
    v.cut2 = s.cut2;
    v.cut3 = s.cut3;
    v.rule3 = s.rule3;
    v.max_body = s.max_body;
    v.cut4 = s.cut4;
    auto record = [jobs](std::span<const std::int32_t> f) {
        if (jobs) jobs->push_back(job_tag(f));
    };
    select_pairs(v, contacts, record);
    select_triples(v, contacts, record);
    select_tetramers(v, contacts, record);
}

// The pairs, triples and tetramers to be computed, in the order of the job
// list.
std::vector<std::string> job_list(const variables& v) {
    std::vector<std::string> tags;
    for_each_pair(v, [&](int i, int j) { tags.push_back(job_tag({i, j})); });
    for_each_triple(v, [&](int i, int j, int k) { tags.push_back(job_tag({i, j, k})); });
    for_each_tetramer(v, [&](int i, int j, int k, int l) { tags.push_back(job_tag({i, j, k, l})); });
    return tags;
}

struct selection_case {
    const char* name;
    std::vector<residue> residues;
    std::vector<std::string> jobs;  // the pairs, triples and tetramers of the job list
    friend void PrintTo(const selection_case& c, std::ostream* os) { *os << c.name; }
};

class TetramerSelection : public ::testing::TestWithParam<selection_case> {};

// With the default distances (pairs 6.0, triples 4.0 numbered, contacts 3.0).
TEST_P(TetramerSelection, TakesFourResiduesConnectedByContactsAndAllTheirPairsAndTriples) {
    const selection_case& c = GetParam();
    auto v = cluster(c.residues);
    std::vector<std::string> written;
    select_all(*v, four_bodies(), &written);
    EXPECT_EQ(job_list(*v), c.jobs);
    // Every job is written once: the jobs of the pair and triple rules first,
    // then the pairs and triples only the tetramers need, then the tetramers.
    EXPECT_EQ(std::multiset<std::string>(written.begin(), written.end()),
              std::multiset<std::string>(c.jobs.begin(), c.jobs.end()));
    for (const tetramer& t : v->conn4) {
        for (auto [a, b] :
             {std::array{t[0], t[1]}, {t[0], t[2]}, {t[0], t[3]}, {t[1], t[2]}, {t[1], t[3]}, {t[2], t[3]}})
            EXPECT_TRUE(v->conn(a, b));
        for (auto [a, b, d] :
             {std::array{t[0], t[1], t[2]}, {t[0], t[1], t[3]}, {t[0], t[2], t[3]}, {t[1], t[2], t[3]}})
            EXPECT_TRUE(v->conn3(a, b, d));
    }
}

// Residues of one atom, on a grid of 3.0 (the contact distance, taken at
// equality).
INSTANTIATE_TEST_SUITE_P(
    Cases, TetramerSelection,
    ::testing::Values(
        // Contacts 1-2, 2-3, 3-4. Pairs within 6.0: all but 1-4 (9.0); no
        // fourth residue within 4.0 of two others: no triple of the rule.
        selection_case{"ChainOfFourExactlyThreeApart",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{9, 0, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                        "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}},
        // The last link just beyond 3.0: no tetramer, nothing added.
        selection_case{"ChainBrokenByTheNextDoubleAboveThree",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{above9, 0, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion002-ion003", "ion003-ion004"}},
        // Residue 3 at the centre, 3.0 from each of the others, which lie
        // 4.24 apart: contacts 1-3, 2-3, 3-4; every pair within 6.0; the
        // numbered rule takes no triple whose centre is not numbered last.
        selection_case{"StarAroundTheThird",
                       {{{3, 0, 0}}, {{0, 3, 0}}, {{0, 0, 0}}, {{0, 0, 3}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                        "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}},
        // Centre numbered last: the rule takes its three triples itself.
        selection_case{"StarAroundTheFourth",
                       {{{3, 0, 0}}, {{0, 3, 0}}, {{0, 0, 3}}, {{0, 0, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                        "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}},
        // Two pairs in contact, 3.5 apart from each other: pairs within 6.0
        // but no contact between them.
        selection_case{"TwoPairsApart",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{6.5, 0, 0}}, {{9.5, 0, 0}}},
                       {"ion001-ion002", "ion002-ion003", "ion003-ion004"}},
        // Three in contact (a triple of the rule), the fourth 3.5 from the
        // third and within the pair distance of all three.
        selection_case{"ThreeInContactAndOneNear",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{1.5, 2.5, 0}}, {{1.5, 2.5, 3.5}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003"}},
        // A ring of four, 3.0 a side: the same set once, whatever its many
        // paths.
        selection_case{"RingOfFour",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{3, 3, 0}}, {{0, 3, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                        "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}},
        // A chain of five, 3.0 apart: two tetramers sharing three residues;
        // pairs 1-4 and 2-5 (9.0) come from them, 1-5 (12.0) from none.
        selection_case{
            "ChainOfFive",
            {{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{9, 0, 0}}, {{12, 0, 0}}},
            {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004", "ion002-ion005",
             "ion003-ion004", "ion003-ion005", "ion004-ion005", "ion001-ion002-ion003", "ion001-ion002-ion004",
             "ion001-ion003-ion004", "ion002-ion003-ion004", "ion002-ion003-ion005", "ion002-ion004-ion005",
             "ion003-ion004-ion005", "ion001-ion002-ion003-ion004", "ion002-ion003-ion004-ion005"}},
        // Residues of two atoms in a chain, each in contact with the next
        // through one atom: only 1-2, 2-3 and 3-4 are pairs by the rule, the
        // others (12.4 to 17.3 apart) come from the tetramer.
        selection_case{"ChainThroughOneAtomOfEach",
                       {{{0, 0, 0}}, {{3, 0, 0}, {3, 9, 0}}, {{20, 9, 0}, {3, 12, 0}}, {{20, 12, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                        "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                        "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}},
        selection_case{"FewerThanFourResidues",
                       {{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}},
                       {"ion001-ion002", "ion001-ion003", "ion002-ion003"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The contact distance also reaches beyond the pair distance: the pairs a
// tetramer needs are taken whatever their distance.
TEST(TetramerSelectionBySettings, AContactDistanceBeyondThePairDistanceTakesThePairsItNeeds) {
    auto v = cluster({{{0, 0, 0}}, {{4.5, 0, 0}}, {{9, 0, 0}}, {{13.5, 0, 0}}});
    selection_settings s = four_bodies(4.5);
    s.cut2 = 4.0;
    s.cut3 = 4.0;
    select_all(*v, s);
    EXPECT_EQ(v->conn4, (std::vector<tetramer>{{1, 2, 3, 4}}));
    EXPECT_EQ(job_list(*v), (std::vector<std::string>{
                                "ion001-ion002", "ion001-ion003", "ion001-ion004", "ion002-ion003", "ion002-ion004",
                                "ion003-ion004", "ion001-ion002-ion003", "ion001-ion002-ion004", "ion001-ion003-ion004",
                                "ion002-ion003-ion004", "ion001-ion002-ion003-ion004"}));
}

TEST(TetramerSelectionBySettings, ThreeBodiesTakeNoTetramerWhateverTheContacts) {
    auto v = cluster({{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{9, 0, 0}}});
    v->conn4.push_back({1, 2, 3, 4});  // left from before: cleared
    selection_settings s = four_bodies();
    s.max_body = 3;
    std::vector<std::string> written;
    select_all(*v, s, &written);
    EXPECT_TRUE(v->conn4.empty());
    EXPECT_EQ(written, (std::vector<std::string>{"ion001-ion002", "ion001-ion003", "ion002-ion003", "ion002-ion004",
                                                 "ion003-ion004"}));
}

// An extra point is a charge, not an atom: it makes no contact.
TEST(TetramerSelectionBySettings, ExtraPointsMakeNoContact) {
    auto v = cluster({{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{9.5, 0, 0}, {9, 0, 0}}});
    v->atomic_numbers_given = true;
    for (long m = 1; m <= 5; ++m) v->atomic_number(m) = m == 5 ? 0 : 19;
    select_all(*v, four_bodies());
    EXPECT_TRUE(v->conn4.empty());
    v->atomic_number(5) = 19;
    select_all(*v, four_bodies());
    EXPECT_EQ(v->conn4, (std::vector<tetramer>{{1, 2, 3, 4}}));
}

// Seven residues of one atom, A to G: A (0, 0), B (3, 0), C (6, 0), D (3, 3),
// E (9, 0), F (12.5, 0) and G (12.5, 3.5). Contacts within 3.0: A-B, B-C,
// B-D, C-E; F and G touch nothing (F is 3.5 from E and G). The connected
// sets of four: ABCD (a star around B), ABCE, BCDE (chains), and no other.
// The triple EFG (F within 4.0 of both others, E-G 4.95) is outside them:
// numbered takes it only when F is numbered last of the three.
const std::array<point, 7> lettered = {point{0, 0, 0}, {3, 0, 0},    {6, 0, 0},     {3, 3, 0},
                                       {9, 0, 0},      {12.5, 0, 0}, {12.5, 3.5, 0}};
using residues = std::set<std::int32_t>;  // A = 0 to G = 6

// Which residues (A to G) a fragment of residue indices holds.
residues by_letter(std::span<const std::int32_t> fragment, const std::array<std::int32_t, 7>& number) {
    residues letters;
    for (std::int32_t index : fragment)
        letters.insert(static_cast<std::int32_t>(std::find(number.begin(), number.end(), index) - number.begin()));
    return letters;
}

TEST(TetramerSelectionNumbering, TheSameTetramersAndUnderAnyTheSameJobsForEveryNumbering) {
    const std::set<residues> expected = {{0, 1, 2, 3}, {0, 1, 2, 4}, {1, 2, 3, 4}};
    std::array<std::int32_t, 7> number{};  // residue index of A to G
    std::iota(number.begin(), number.end(), 1);
    auto v = cluster(
        {{lettered[0]}, {lettered[1]}, {lettered[2]}, {lettered[3]}, {lettered[4]}, {lettered[5]}, {lettered[6]}});
    std::set<std::set<residues>> any_jobs, numbered_jobs;
    int numberings = 0;
    do {
        for (std::size_t r = 0; r < 7; ++r) v->resnum(static_cast<long>(r + 1)) = number[r];
        for (triple_rule rule : {triple_rule::numbered, triple_rule::any}) {
            select_all(*v, four_bodies(quad_cutoff, rule));
            std::set<residues> tetramers, jobs;
            for (const tetramer& t : v->conn4) tetramers.insert(by_letter(t, number));
            ASSERT_EQ(tetramers, expected) << "numbering " << numberings;
            ASSERT_TRUE(std::is_sorted(v->conn4.begin(), v->conn4.end()));
            for_each_pair(*v, [&](int i, int j) { jobs.insert(by_letter(std::array{i, j}, number)); });
            for_each_triple(*v, [&](int i, int j, int k) { jobs.insert(by_letter(std::array{i, j, k}, number)); });
            (rule == triple_rule::any ? any_jobs : numbered_jobs).insert(jobs);
        }
        ++numberings;
    } while (std::next_permutation(number.begin(), number.end()));
    EXPECT_EQ(numberings, 5040);
    EXPECT_EQ(any_jobs.size(), 1u);       // under any, every pair and triple is the geometry's
    EXPECT_GT(numbered_jobs.size(), 1u);  // under numbered, the triples of the rule follow the numbering
}

// The exhaustive reference: every set of four residues, connected or not by
// the contacts of an atom-by-atom scan.
bool connected(const tetramer& t, const std::function<bool(int, int)>& edge) {
    std::set<int> reached = {t[0]};
    for (int round = 0; round < 3; ++round)
        for (int a : t)
            for (int b : t)
                if (reached.count(a) && !reached.count(b) && (edge(a, b) || edge(b, a))) reached.insert(b);
    return reached.size() == 4;
}

struct random_case {
    const char* name;
    selection_settings settings;
    friend void PrintTo(const random_case& c, std::ostream* os) { *os << c.name; }
};

class TetramerSelectionByScan : public ::testing::TestWithParam<random_case> {};

TEST_P(TetramerSelectionByScan, GivesTheTetramersOfTheExhaustiveScanAndTheRuleJobsPlusTheirSubFragments) {
    const selection_settings& s = GetParam().settings;
    auto v = random_cluster(20240603, 60, 30, 12.0);

    selection_settings three = s;
    three.max_body = 3;
    select_all(*v, three);
    const flag_table rule_pairs = v->conn, rule_triples = v->conn3;
    select_all(*v, s);

    std::vector<tetramer> expected;
    std::set<std::array<int, 2>> needed_pairs;
    std::set<std::array<int, 3>> needed_triples;
    std::vector<std::vector<char>> contact(31, std::vector<char>(31, 0));
    for (int a = 1; a <= 30; ++a)
        for (int b = a + 1; b <= 30; ++b) contact[a][b] = touch(*v, a, b, s.cut4);
    for (int i = 1; i <= 30; ++i)
        for (int j = i + 1; j <= 30; ++j)
            for (int k = j + 1; k <= 30; ++k)
                for (int l = k + 1; l <= 30; ++l) {
                    const tetramer t{i, j, k, l};
                    if (!connected(t, [&](int a, int b) { return a < b && contact[a][b]; })) continue;
                    expected.push_back(t);
                    for (auto p : {std::array{i, j}, {i, k}, {i, l}, {j, k}, {j, l}, {k, l}}) needed_pairs.insert(p);
                    for (auto p : {std::array{i, j, k}, {i, j, l}, {i, k, l}, {j, k, l}}) needed_triples.insert(p);
                }
    EXPECT_EQ(v->conn4, expected);
    EXPECT_GT(expected.size(), 20u);  // the cluster does exercise the rule
    std::size_t added = 0;
    for (int i = 1; i <= 30; ++i)
        for (int j = i + 1; j <= 30; ++j) {
            const bool needed = needed_pairs.count({i, j}) > 0;
            ASSERT_EQ(v->conn(i, j), rule_pairs(i, j) || needed) << i << ' ' << j;
            added += needed && !rule_pairs(i, j);
            for (int k = j + 1; k <= 30; ++k)
                ASSERT_EQ(v->conn3(i, j, k), rule_triples(i, j, k) || needed_triples.count({i, j, k}) > 0)
                    << i << ' ' << j << ' ' << k;
        }
    if (s.cut4 > s.cut2) {
        EXPECT_GT(added, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TetramerSelectionByScan,
                         ::testing::Values(random_case{"Defaults", four_bodies()},
                                           random_case{"DefaultsAny", four_bodies(3.0, triple_rule::any)},
                                           random_case{"ContactsAtFour", four_bodies(4.0)},
                                           random_case{"ContactsBeyondThePairs", {4.0, 3.0, triple_rule::any, 4, 4.5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TetramerSelectionJobs, WritesBothJobFilesOfEachTetramer) {
    auto v = cluster({{{0, 0, 0}}, {{3, 0, 0}}, {{6, 0, 0}}, {{9, 0, 0}}, {{30, 0, 0}}});
    scratch_dir dir;
    working_dir here(dir.path());
    residue_atoms atoms(*v);
    job_writer jobs(*v, atoms);
    residue_contacts contacts(atoms);
    const selection_settings s = four_bodies();
    v->cut2 = s.cut2;
    v->cut3 = s.cut3;
    v->max_body = 4;
    v->cut4 = s.cut4;
    auto write_jobs = [&jobs](std::span<const std::int32_t> fragment) { jobs.write(fragment); };
    select_pairs(*v, contacts, write_jobs);
    select_triples(*v, contacts, write_jobs);
    select_tetramers(*v, contacts, write_jobs);
    std::set<std::string> expected;
    for (const std::string& tag : job_list(*v)) expected.insert({tag + ".gjf", "field_" + tag + ".gjf"});
    EXPECT_EQ(files_in(dir), expected);
    EXPECT_TRUE(dir.exists("ion001-ion002-ion003-ion004.gjf"));
    EXPECT_TRUE(dir.exists("field_ion001-ion002-ion003-ion004.gjf"));
}

}  // namespace
