// bench_harness: the two parts of a run that the whole-run timings of
// bench_driver cannot separate, timed in-process with Google Benchmark in a
// directory prepared by the driver (inputs, job files, filename.dat and
// every job output present).
//
//   select: the pair and triple selection as stage 1 decides it (the
//           per-residue atom lists, then every pair against cut2 and the
//           triple rule against cut3), without the job writes that stage 1
//           interleaves with it;
//   scan:   read_job_outputs, every energy job's output scanned into the
//           energy tables (the selection tables taken from filename.dat).
//
// The driver runs it with --benchmark_format=csv.
#include <benchmark/benchmark.h>

#include <bitset>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "energy_cal/steps.hpp"
#include "fragmentation/residue_atoms.hpp"
#include "fragmentation/steps.hpp"
#include "state/variables.hpp"

namespace {

using ionmbe::variables;

std::unique_ptr<variables> read_inputs() {
    auto v = std::make_unique<variables>();
    auto pdb = ionmbe::read_structure(*v);
    ionmbe::read_topology(*v);
    ionmbe::check_atom_count(*v, pdb);
    ionmbe::read_coordinates(*v);
    return v;
}

// The selection of select_pairs and select_triples, decisions only.
long select(variables& v) {
    long selected = 0;
    ionmbe::residue_atoms atoms(v);
    v.cut2 = 6.0;
    v.cut3 = 4.0;
    v.conn.fill(false);
    for (std::int32_t i = 1; i < v.nres; ++i)
        for (std::int32_t j = i + 1; j <= v.nres; ++j)
            if (atoms.within(i, j, v.cut2)) {
                v.conn.set(i, j, true);
                ++selected;
            }
    v.conn3.fill(false);
    if (v.nres < 3) return selected;
    std::vector<std::bitset<ionmbe::max_triple_residues + 1>> near(static_cast<std::size_t>(v.nres) + 1);
    for (std::int32_t a = 1; a < v.nres; ++a)
        for (std::int32_t b = a + 1; b <= v.nres; ++b)
            if (v.conn(a, b) && atoms.within(a, b, v.cut3)) near[static_cast<std::size_t>(a)].set(static_cast<std::size_t>(b));
    for (std::int32_t i = 1; i <= v.nres - 2; ++i)
        for (std::int32_t j = i + 1; j <= v.nres - 1; ++j) {
            if (!v.conn(i, j)) continue;
            const auto both = near[static_cast<std::size_t>(i)] & near[static_cast<std::size_t>(j)];
            for (std::int32_t k = j + 1; k <= v.nres; ++k)
                if (both[static_cast<std::size_t>(k)]) {
                    v.conn3.set(i, j, k, true);
                    ++selected;
                }
        }
    return selected;
}

void bm_select(benchmark::State& state) {
    auto v = read_inputs();
    for (auto _ : state) benchmark::DoNotOptimize(select(*v));
}

// The selection tables as the job list of the run names them.
void tables_from_job_list(variables& v) {
    std::ifstream list("filename.dat");
    std::string g09, job;
    while (list >> g09 >> job) {
        int r[3] = {0, 0, 0}, n = 0;
        for (std::size_t at = 0; (at = job.find("ion", at)) != std::string::npos && n < 3; at += 6)
            r[n++] = std::stoi(job.substr(at + 3, 3));
        if (n == 2) v.conn.set(r[0], r[1], true);
        if (n == 3) v.conn3.set(r[0], r[1], r[2], true);
    }
}

void bm_scan(benchmark::State& state) {
    auto v = read_inputs();
    tables_from_job_list(*v);
    for (auto _ : state) ionmbe::read_job_outputs(*v);
}

BENCHMARK(bm_select)->Name("select")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_scan)->Name("scan")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
