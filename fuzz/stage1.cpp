// Fuzz target of a whole stage-1 pass, followed by the start of stage 2 as in
// a first run. The input holds the three input files, ionic_min.pdb,
// ionic.prmtop and ionic.inpcrd, in this order, each ended by a line of
// five tildes ("\n~~~~~\n"); missing parts are empty files. Inputs of more
// than 32 ATOM records are passed over to keep each pass short.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "energy_cal/energy_cal.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"

namespace {

namespace fs = std::filesystem;
using ionmbe::fuzz::violated;

constexpr std::string_view separator = "\n~~~~~\n";

std::string_view next_part(std::string_view& input) {
    std::size_t at = input.find(separator);
    std::string_view part = input.substr(0, at);
    input.remove_prefix(at == std::string_view::npos ? input.size() : at + separator.size());
    return part;
}

int atom_records(std::string_view pdb) {
    int n = pdb.starts_with("ATOM") ? 1 : 0;
    for (std::size_t at = pdb.find("\nATOM"); at != std::string_view::npos; at = pdb.find("\nATOM", at + 1)) ++n;
    return n;
}

// The job files on disk are exactly those of the monomers and of the
// selected pairs and triples.
void check_jobs(const ionmbe::variables& v) {
    long expected = v.nres;
    for (int i = 1; i <= v.nres; ++i)
        for (int j = i + 1; j <= v.nres; ++j) {
            if (!v.conn(i, j)) continue;
            ++expected;
            for (int k = j + 1; k <= v.nres; ++k) expected += v.conn3(i, j, k);
        }
    long energy = 0, field = 0;
    for (const auto& entry : fs::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".gjf")) continue;
        ++(name.starts_with("field_") ? field : energy);
    }
    if (energy != expected || field != expected) violated("job files other than one pair per fragment");
}

// plan.json is JSON, whatever the names in the inputs, and lists every
// fragment that has jobs.
void check_plan(const ionmbe::variables& v) {
    std::ifstream in(ionmbe::plan_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json plan = nlohmann::json::parse(text, nullptr, false);
    if (plan.is_discarded()) violated("plan.json is not JSON");
    if (!plan["residues"].is_array() || plan["residues"].size() != static_cast<std::size_t>(v.nres))
        violated("plan.json without a record per residue");
    std::size_t jobs = 0;
    for (const auto& entry : fs::directory_iterator("."))
        jobs += entry.path().extension() == ".gjf" && !entry.path().filename().string().starts_with("field_");
    if (!plan["fragments"].is_array() || plan["fragments"].size() != jobs)
        violated("plan.json without a record per fragment");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view pdb = next_part(input), prmtop = next_part(input), inpcrd = next_part(input);
    if (atom_records(pdb) > 32) return -1;

    ionmbe::fuzz::in_scratch here;
    ionmbe::fuzz::clear_directory();
    ionmbe::fuzz::put_file(ionmbe::structure_file, pdb);
    ionmbe::fuzz::put_file(ionmbe::topology_file, prmtop);
    ionmbe::fuzz::put_file(ionmbe::coordinate_file, inpcrd);
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    std::optional<ionmbe::residue_atoms> atoms;
    try {
        atoms = ionmbe::fragment_withchg(v);
    } catch (const ionmbe::failure&) {
        // Every input is checked before the first job is written.
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.path().extension() == ".gjf") violated("a job file written by a run with a bad input");
        return 0;
    }
    check_jobs(v);
    check_plan(v);
    try {
        ionmbe::energy_cal(v, *atoms);
    } catch (const ionmbe::failure& e) {
        // A first run stops at the first job output, which does not exist.
        if (std::strncmp(e.what(), "ion001.log", 10) != 0) violated("stage 2 did not stop at ion001.log");
        if (fs::exists("out.data")) violated("out.data written by a failed run");
        return 0;
    }
    violated("stage 2 succeeded without job outputs");
}
