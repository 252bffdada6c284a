// Stage 2 with max_body = 4: the tetramers' outputs are read after the
// triples', and each four-body increment is assembled from its fragment's
// sub-fragments. Against an independent computation: every increment by
// inclusion and exclusion over all subsets of its fragment.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "energy_cal/steps.hpp"
#include "energy_cal_fixture.hpp"
#include "state/failure.hpp"
#include "state/fragments.hpp"
#include "textio/job_tag.hpp"

using namespace ionmbe;
using namespace ionmbe::testing;

namespace {

// Residues 1..6 as the bits 0..5 of a mask.
std::vector<std::int32_t> members(unsigned mask) {
    std::vector<std::int32_t> r;
    for (int b = 0; b < 6; ++b)
        if (mask & (1u << b)) r.push_back(b + 1);
    return r;
}

// The increment of fragment `mask`: the sum over its subsets T of
// (-1)^(|S| - |T|) E(T).
double increment(unsigned mask, const std::map<unsigned, double>& energy) {
    double sum = 0.0;
    for (unsigned t = mask; t != 0; t = (t - 1) & mask)
        sum += ((std::popcount(mask) - std::popcount(t)) % 2 ? -1.0 : 1.0) * energy.at(t);
    return sum;
}

double free_value(const std::string& report, const std::string& label) {
    const std::size_t at = report.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + label.size(), nullptr);
}

}  // namespace

using Stage2FourBody = energy_cal_test;

// Six residues without charges (no double counting), every pair and triple
// and eleven of the fifteen tetramers selected, each job with a made-up SCF
// energy and self energy.
TEST_F(Stage2FourBody, IncrementsAndSumsAreThoseOfInclusionAndExclusionOverSubsets) {
    residues(6);
    v->max_body = 4;
    for (int i = 1; i <= 6; ++i)
        for (int j = i + 1; j <= 6; ++j) {
            v->conn.set(i, j, true);
            for (int k = j + 1; k <= 6; ++k) {
                v->conn3.set(i, j, k, true);
                for (int l = k + 1; l <= 6; ++l)
                    if (i == 1 || (i == 3 && j == 4)) v->conn4.push_back({i, j, k, l});
            }
        }
    ASSERT_EQ(v->conn4.size(), 11u);

    // Each job's energy is the sum of made-up increments of its subsets, of
    // the sizes of real ones (E1 -50 to -400, dE2 to 0.05, dE3 to 0.01, dE4
    // to 0.002 hartree), its SCF energy and self energy written with ten
    // decimals; the reference takes the energies as written.
    std::mt19937 random(20240604);
    std::uniform_real_distribution<double> self(-2.0, 0.0), unit(-1.0, 1.0);
    const double scale[] = {0.0, 175.0, 0.05, 0.01, 0.002};
    std::map<unsigned, double> made, energy;  // by mask: the made-up increments, E = SCF energy - self energy
    auto job = [&](std::span<const std::int32_t> fragment) {
        unsigned mask = 0;
        for (std::int32_t r : fragment) mask |= 1u << (r - 1);
        made[mask] = fragment.size() == 1 ? -225.0 + scale[1] * unit(random) : scale[fragment.size()] * unit(random);
        double e = 0.0;
        for (unsigned t = mask; t != 0; t = (t - 1) & mask) e += made.at(t);
        const double charges = self(random);
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%.10f", e + charges);
        std::snprintf(b, sizeof b, "%.10f", charges);
        dir.write(job_tag(fragment) + ".log", scf_done(a) + self_energy(b));
        energy[mask] = std::strtod(a, nullptr) - std::strtod(b, nullptr);
    };
    for_each_monomer(*v, [&](int i) { job(std::array{i}); });
    for_each_pair(*v, [&](int i, int j) { job(std::array{i, j}); });
    for_each_triple(*v, [&](int i, int j, int k) { job(std::array{i, j, k}); });
    for_each_tetramer(*v, [&](int i, int j, int k, int l) { job(std::array{i, j, k, l}); });
    run_energy_cal();

    const std::string report = dir.read("out.data");
    double one = 0.0, two = 0.0, three = 0.0, four = 0.0;
    for (const auto& [mask, e] : energy) {
        const int n = std::popcount(mask);
        const double de = increment(mask, energy);
        (n == 1 ? one : n == 2 ? two : n == 3 ? three : four) += de;
        if (n != 4) continue;
        // Its record: the four indices, the increment to 10 decimals.
        const std::vector<std::int32_t> t = members(mask);
        char rec[128];
        std::snprintf(rec, sizeof rec, "                ion %4d%4d%4d%4dfour body interaction", t[0], t[1], t[2], t[3]);
        const std::size_t at = report.find(rec);
        ASSERT_NE(at, std::string::npos) << rec;
        const std::string line = report.substr(at, report.find('\n', at) - at);
        ASSERT_EQ(line.size(), 73u) << line;
        EXPECT_NEAR(std::strtod(line.c_str() + 57, nullptr), de, 5.1e-11) << line;
    }
    EXPECT_NEAR(v->energy2body, two, 1e-9);
    EXPECT_NEAR(v->energy3body, three, 1e-9);
    EXPECT_NEAR(v->energy4body, four, 1e-10);
    EXPECT_NEAR(v->etotal, one + two + three + four, 1e-9);
    EXPECT_NEAR(free_value(report, " The four body QM interaction (au):"), four, 1e-12);
    EXPECT_NEAR(free_value(report, " The QM energy of the QM zone (au):"), one + two + three + four, 1e-9);
    // The tetramer records follow the triples' and come before the sums, in
    // the order of conn4; the four-body sum follows the three-body one.
    EXPECT_LT(report.rfind("three body interaction"), report.find("four body interaction"));
    EXPECT_LT(report.rfind("four body interaction"), report.find(" QM one body energy:"));
    EXPECT_LT(report.find(" The three body QM interaction (au):"), report.find(" The four body QM interaction (au):"));
    EXPECT_LT(report.find(" The four body QM interaction (au):"), report.find(" The QM energy of the QM zone (au):"));
    EXPECT_LT(report.find("ion    1   2   3   4four"), report.find("ion    3   4   5   6four"));
}

// With max_body = 4 and no tetramer selected, the four-body sum is there,
// and zero; the job list ends with the triples.
TEST_F(Stage2FourBody, NoTetramerGivesAZeroFourBodySum) {
    residues(2);
    v->max_body = 4;
    dir.write("ion001.log", scf_done("-1.0"));
    dir.write("ion002.log", scf_done("-2.0"));
    run_energy_cal();
    EXPECT_EQ(dir.read("filename.dat"), "g09 ion001.gjf\ng09 ion002.gjf\n");
    const std::string report = dir.read("out.data");
    EXPECT_NE(report.find(" The three body QM interaction (au):  0.000000000000000E+000\n"
                          " The four body QM interaction (au):  0.000000000000000E+000\n"
                          " The QM energy of the QM zone (au):"),
              std::string::npos)
        << report;
}

// A tetramer's output is looked for after every triple's, and a missing one
// ends the run before out.data.
TEST_F(Stage2FourBody, AMissingTetramerOutputEndsTheRunNamingIt) {
    residues(4);
    v->max_body = 4;
    for (int i = 1; i <= 4; ++i)
        for (int j = i + 1; j <= 4; ++j) {
            v->conn.set(i, j, true);
            for (int k = j + 1; k <= 4; ++k) v->conn3.set(i, j, k, true);
        }
    v->conn4.push_back({1, 2, 3, 4});
    write_job_list(*v);
    write_finished_outputs(dir);
    std::filesystem::remove(dir / "ion001-ion002-ion003-ion004.log");
    std::string message;
    try {
        run_energy_cal();
    } catch (const failure& e) {
        message = e.what();
    }
    EXPECT_EQ(message,
              "ion001-ion002-ion003-ion004.log: job output not found (1 of the 15 outputs listed in filename.dat is "
              "missing)");
    EXPECT_FALSE(dir.exists("out.data"));
}
