// bench_harness: the two parts of a run that the whole-run timings of
// bench_driver cannot separate, timed in-process with Google Benchmark in a
// directory prepared by the driver (inputs, job files, filename.dat and
// every job output present).
//
//   select: the pair and triple selection of stage 1 (select_pairs and
//           select_triples over the per-residue atom lists), without the
//           job writes that stage 1 makes for each selected fragment;
//   scan:   read_job_outputs, every energy job's output scanned into the
//           energy tables (the selection tables taken from filename.dat).
//   inputs: the three readers of stage 1, for comparison with
//   fingerprint: the input fingerprint that stage 1 writes to
//           fingerprint.dat (the bytes the readers parsed, hashed).
//
// The driver runs it with --benchmark_format=csv.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "energy_cal/steps.hpp"
#include "fragmentation/steps.hpp"
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"
#include "textio/fingerprint.hpp"
#include "textio/read.hpp"

namespace {

using ionmbe::variables;

std::unique_ptr<variables> read_inputs() {
    auto v = std::make_unique<variables>();
    ionmbe::inputs_read read;
    ionmbe::read_inputs(*v, read);
    return v;
}

// The pair and triple selection of stage 1, decisions only: the selected
// fragments are counted instead of written.
long select(variables& v) {
    long selected = 0;
    ionmbe::residue_atoms atoms(v);
    auto count = [&selected](std::span<const std::int32_t>) { ++selected; };
    ionmbe::residue_contacts contacts(atoms);
    v.cut2 = ionmbe::pair_cutoff;
    ionmbe::select_pairs(v, contacts, count);
    v.cut3 = ionmbe::triple_cutoff;
    ionmbe::select_triples(v, contacts, count);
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
    const ionmbe::residue_atoms atoms(*v);
    for (auto _ : state) ionmbe::read_job_outputs(*v, atoms);
}

void bm_inputs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_inputs());
}

void bm_fingerprint(benchmark::State& state) {
    std::vector<std::string> inputs;
    std::int64_t bytes = 0;
    for (const char* name : {ionmbe::structure_file, ionmbe::topology_file, ionmbe::coordinate_file}) {
        inputs.push_back(ionmbe::read_input_file(name));
        bytes += static_cast<std::int64_t>(inputs.back().size());
    }
    for (auto _ : state) {
        ionmbe::input_fingerprint fingerprint;
        for (const std::string& input : inputs) fingerprint.add(input);
        benchmark::DoNotOptimize(fingerprint.hex());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(bm_select)->Name("select")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_scan)->Name("scan")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_inputs)->Name("inputs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_fingerprint)->Name("fingerprint")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
