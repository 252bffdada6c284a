// plan.json against the job files it describes, on the small cluster and on
// examples (extra points, a divalent ion): the fragments in the order of
// filename.dat, each with the net charge, multiplicity, atoms and point
// charges of its energy job; the residues with the atoms and charges of
// their monomer jobs; the pairs the selection examined. And ionmbe --plan:
// the same document on standard output, nothing written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_inputs.hpp"
#include "run_helpers.hpp"

using namespace ionmbe::testing;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path examples = fs::path(IONMBE_EXAMPLES);

struct plan_case {
    const char* name;
    fs::path inputs;
    std::string settings;  // ionmbe.cfg, when not empty
    friend void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }
};

const std::vector<plan_case> cases = {
    {"SmallCluster", cluster_data / "cluster", ""},
    {"SmallClusterNarrow", cluster_data / "cluster", "triple_rule = any\npair_cutoff = 3.2\ntriple_cutoff = 3\n"},
    {"ExtraPoints", examples / "nacl-tip4pew", ""},
    {"DivalentIon", examples / "mgcl2-water", ""},
    {"FourBodies", examples / "kf-water", "max_body = 4\nquad_cutoff = 3.5\n"},
};

void copy_inputs(const plan_case& c, const scratch_dir& dir) {
    for (const char* name : {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"})
        fs::copy_file(c.inputs / name, dir / name);
    if (!c.settings.empty()) dir.write("ionmbe.cfg", c.settings);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A record's columns first to last (from 1) as a number; nothing when they
// hold the asterisks of a number too wide for its field.
std::optional<double> field(const std::string& rec, std::size_t first, std::size_t last) {
    const std::string text = rec.substr(first - 1, last - first + 1);
    if (text.find('*') != std::string::npos) return std::nullopt;
    return std::stod(text);
}

// An energy job as the plan describes it: its charge and multiplicity
// record, its atom records (A2,3X,3F14.8) and its point charges
// (3X,3F14.8,F16.8).
struct energy_job {
    int charge = 0, multiplicity = 0;
    std::vector<std::string> atoms, point_charges;
};

energy_job read_job(const scratch_dir& dir, const std::string& tag) {
    const std::vector<std::string> lines = lines_of(dir.read(tag + ".gjf"));
    energy_job job;
    EXPECT_EQ(std::sscanf(lines.at(6).c_str(), "%d %d", &job.charge, &job.multiplicity), 2) << tag;
    std::size_t at = 7;
    for (; lines.at(at) != " "; ++at) job.atoms.push_back(lines[at]);
    for (++at; lines.at(at) != " "; ++at) job.point_charges.push_back(lines[at]);
    return job;
}

// The three coordinates of an atom of the plan, against columns `first` on
// of a record (three F14.8 fields), where they are numbers.
void expect_at(const json& atom, const std::string& rec, std::size_t first) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::optional<double> x = field(rec, first + 14 * axis, first + 14 * axis + 13);
        if (x) {
            EXPECT_NEAR(atom["xyz"][axis].get<double>(), *x, 5e-9) << atom.dump() << " / " << rec;
        }
    }
}

// The tag of residue r's jobs, typed out: "ion" and three digits.
std::string monomer_tag(std::size_t r) {
    std::string digits = std::to_string(r);
    digits.insert(0, 3 - std::min<std::size_t>(3, digits.size()), '0');
    return "ion" + digits;
}

std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The closest nuclei of two residues of the plan, as the selection measures.
std::optional<double> closest(const json& a, const json& b) {
    std::optional<double> least;
    for (const json& p : a["atoms"])
        for (const json& q : b["atoms"]) {
            if (p["element"].is_null() || q["element"].is_null()) continue;
            double dx = p["xyz"][0].get<double>() - q["xyz"][0].get<double>();
            double dy = p["xyz"][1].get<double>() - q["xyz"][1].get<double>();
            double dz = p["xyz"][2].get<double>() - q["xyz"][2].get<double>();
            double xx = dx * dx, yy = dy * dy, zz = dz * dz;
            double sum = xx + yy;
            sum = sum + zz;
            const double d = std::sqrt(sum);
            if (!least || d < *least) least = d;
        }
    return least;
}

class Plan : public ::testing::TestWithParam<plan_case> {};

TEST_P(Plan, HoldsTheJobFilesItDescribes) {
    scratch_dir dir;
    copy_inputs(GetParam(), dir);
    ASSERT_EQ(run_ionmbe(dir.path()).status, 1);  // a first run
    const json plan = json::parse(dir.read("plan.json"));

    EXPECT_EQ(plan["schema"], "ionmbe-plan");
    EXPECT_EQ(plan["schema_version"], 1);
    EXPECT_EQ(plan["program"]["version"], IONMBE_VERSION);
    EXPECT_EQ(plan["fingerprint"].get<std::string>() + "\n", dir.read("fingerprint.dat"));
    std::vector<std::string> inputs = {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"};
    if (!GetParam().settings.empty()) inputs.push_back("ionmbe.cfg");
    EXPECT_EQ(plan["inputs"], inputs);

    // The fragments: filename.dat's order, and what each energy job holds.
    std::vector<std::string> listed;
    for (const std::string& line : lines_of(dir.read("filename.dat")))
        listed.push_back(line.substr(4, line.size() - 8));
    std::vector<std::string> tags;
    const json& residues = plan["residues"];
    for (const json& f : plan["fragments"]) {
        const std::string tag = f["tag"];
        tags.push_back(tag);
        SCOPED_TRACE(tag);
        const energy_job job = read_job(dir, tag);
        EXPECT_EQ(f["net_charge"], job.charge);
        EXPECT_EQ(f["multiplicity"], job.multiplicity);
        EXPECT_EQ(f["atoms"], job.atoms.size());
        EXPECT_EQ(f["point_charges"], job.point_charges.size());
        EXPECT_EQ(f["body"], f["residues"].size());
        std::string joined;
        int net_charge = 0;
        for (std::size_t r : f["residues"]) {
            if (!joined.empty()) joined += '-';
            joined += monomer_tag(r);
            net_charge += residues.at(r - 1)["net_charge"].get<int>();
        }
        EXPECT_EQ(joined, tag);
        EXPECT_EQ(f["net_charge"], net_charge);
    }
    EXPECT_EQ(tags, listed);

    // The residues: their monomer jobs hold their nuclei as atoms and every
    // other atom as a point charge, in atom order, each with its charge.
    std::map<int, const json*> atom_by_number;
    for (const json& r : residues)
        for (const json& a : r["atoms"]) EXPECT_TRUE(atom_by_number.emplace(a["number"], &a).second) << a.dump();
    ASSERT_FALSE(atom_by_number.empty());
    EXPECT_EQ(atom_by_number.begin()->first, 1);
    EXPECT_EQ(atom_by_number.rbegin()->first, static_cast<int>(atom_by_number.size()));
    for (std::size_t i = 0; i < residues.size(); ++i) {
        const json& r = residues[i];
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["number"], i + 1);
        EXPECT_EQ(r["nuclei"].get<std::size_t>() + r["extra_points"].get<std::size_t>(), r["atoms"].size());
        double charge_sum = 0.0;
        std::vector<const json*> nuclei;
        for (const json& a : r["atoms"]) {
            charge_sum += a["charge"].get<double>();
            if (!a["element"].is_null()) nuclei.push_back(&a);
        }
        EXPECT_EQ(r["charge_sum"].get<double>(), charge_sum);
        EXPECT_TRUE(r["net_charge_rule"] == "whole" || r["net_charge_rule"] == "formal" ||
                    r["net_charge_rule"] == "scaled-ion");
        if (!r["atoms"].empty()) {
            EXPECT_EQ(r["first_atom"], r["atoms"].front()["number"]);
            EXPECT_EQ(r["last_atom"], r["atoms"].back()["number"]);
        }

        const energy_job job = read_job(dir, monomer_tag(i + 1));
        EXPECT_EQ(r["net_charge"], job.charge);
        ASSERT_EQ(nuclei.size(), job.atoms.size());
        for (std::size_t n = 0; n < nuclei.size(); ++n) {
            EXPECT_EQ((*nuclei[n])["element"], trimmed(job.atoms[n].substr(0, 2)));
            expect_at(*nuclei[n], job.atoms[n], 6);
        }
        std::vector<const json*> others;
        for (const auto& [number, atom] : atom_by_number)
            if (std::find(r["atoms"].begin(), r["atoms"].end(), *atom) == r["atoms"].end()) others.push_back(atom);
        ASSERT_EQ(others.size(), job.point_charges.size());
        for (std::size_t n = 0; n < others.size(); ++n) {
            expect_at(*others[n], job.point_charges[n], 4);
            EXPECT_NEAR((*others[n])["charge"].get<double>(), *field(job.point_charges[n], 46, 61), 5e-9);
        }
    }

    // The pairs: those the selection measured, in order, with the distance
    // of their closest nuclei; every pair within the cut-off among them,
    // each a fragment (a tetramer may make fragments of others). A pair
    // left out lies farther apart than the cut-off.
    const json& pairs = plan["pairs"];
    const double cut = plan["settings"]["pair_cutoff"]["value"];
    std::size_t at = 0;
    for (std::size_t i = 1; i <= residues.size(); ++i)
        for (std::size_t j = i + 1; j <= residues.size(); ++j) {
            const std::optional<double> d = closest(residues[i - 1], residues[j - 1]);
            const std::string tag = monomer_tag(i) + "-" + monomer_tag(j);
            const bool selected = d && *d <= cut;
            SCOPED_TRACE(tag);
            if (selected) {
                EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end());
            }
            if (at == pairs.size() || pairs[at]["residues"] != std::vector<std::size_t>{i, j}) {
                EXPECT_FALSE(selected);
                continue;
            }
            const json& p = pairs[at++];
            ASSERT_TRUE(d) << p.dump();
            EXPECT_EQ(p["distance"].get<double>(), *d);
            EXPECT_EQ(p["selected"], selected);
        }
    EXPECT_EQ(at, pairs.size());
    if (GetParam().name == std::string("SmallClusterNarrow")) {  // the pair 2-4: 3.33 apart, measured, not taken
        ASSERT_EQ(pairs.size(), 3u);
        EXPECT_EQ(pairs[2], json::parse(R"({"residues": [2, 4], "distance": 3.3301651610693423, "selected": false})"));
    }
}

// Every file of `dir` with its content and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const scratch_dir& dir) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files[e.path().filename().string()] = {read_file(e.path()), fs::last_write_time(e.path())};
    return files;
}

TEST_P(Plan, OptionPrintsTheDocumentOfPlanJsonAndWritesNothing) {
    scratch_dir planned, run;
    copy_inputs(GetParam(), planned);
    copy_inputs(GetParam(), run);
    const auto before = snapshot(planned);
    const run_result printed = run_ionmbe(planned.path(), "--plan");
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(snapshot(planned), before);  // no job file, fingerprint.dat, plan.json, filename.dat or out.data

    ASSERT_EQ(run_ionmbe(run.path()).status, 1);
    EXPECT_EQ(printed.out, run.read("plan.json"));

    // Nor in a directory of a first run: every file stays as it was.
    const auto after_run = snapshot(run);
    EXPECT_EQ(run_ionmbe(run.path(), "--plan").out, printed.out);
    EXPECT_EQ(snapshot(run), after_run);
}

INSTANTIATE_TEST_SUITE_P(Clusters, Plan, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlanSettings, EachSettingSaysWhereItCameFrom) {
    scratch_dir dir;
    copy_cluster(dir);
    dir.write("ionmbe.cfg", "# wider\npair_cutoff = 8.5\n\ntriple_rule = any\nquad_cutoff = 2.5\n");
    const run_result r = run_ionmbe(dir.path(), "--plan");
    ASSERT_EQ(r.status, 0) << r.err;
    const json settings = json::parse(r.out)["settings"];
    EXPECT_EQ(settings, json::parse(R"({"pair_cutoff": {"value": 8.5, "source": "ionmbe.cfg line 2"},
                                        "triple_cutoff": {"value": 4.0, "source": "default"},
                                        "triple_rule": {"value": "any", "source": "ionmbe.cfg line 4"},
                                        "max_body": {"value": 3, "source": "default"},
                                        "quad_cutoff": {"value": 2.5, "source": "ionmbe.cfg line 5"}})"));
}

// The small cluster's residue 3 is a number no atom carries; its atom 6
// lies beyond what the job records can show. Its fourth residue's atoms
// are not contiguous (atom 2, then 5 and 6).
TEST(PlanResidues, AResidueNoAtomCarriesHasNoNameAndNoAtoms) {
    scratch_dir dir;
    copy_cluster(dir);
    const run_result r = run_ionmbe(dir.path(), "--plan");
    ASSERT_EQ(r.status, 0) << r.err;
    const json residues = json::parse(r.out)["residues"];
    ASSERT_EQ(residues.size(), 4u);
    EXPECT_EQ(residues[2], json::parse(R"({"number": 3, "name": null, "first_atom": null, "last_atom": null,
        "nuclei": 0, "extra_points": 0, "atoms": [], "charge_sum": 0.0, "net_charge": 0, "net_charge_rule": "whole"})"));
    EXPECT_EQ(residues[3]["name"], "WAT");
    EXPECT_EQ(residues[3]["first_atom"], 2);
    EXPECT_EQ(residues[3]["last_atom"], 6);
    EXPECT_EQ(residues[3]["atoms"][2]["xyz"], (std::vector<double>{123456.7, -12345.6, 0.5}));
}

// plan.json is replaced as a whole, never written through a link; a run
// that decides the same leaves it as it was.
TEST(PlanFile, IsReplacedNotWrittenThroughALinkAndKeptWhenUnchanged) {
    scratch_dir dir;
    copy_cluster(dir);
    dir.write("elsewhere", "not a plan\n");
    fs::create_symlink(dir / "elsewhere", dir / "plan.json");
    ASSERT_EQ(run_ionmbe(dir.path()).status, 1);
    EXPECT_EQ(dir.read("elsewhere"), "not a plan\n");
    EXPECT_FALSE(fs::is_symlink(dir / "plan.json"));
    const std::string plan = dir.read("plan.json");
    EXPECT_EQ(json::parse(plan)["schema"], "ionmbe-plan");
    EXPECT_EQ(run_ionmbe(dir.path(), "--plan").out, plan);

    const auto time = fs::last_write_time(dir / "plan.json");
    ASSERT_EQ(run_ionmbe(dir.path()).status, 1);
    EXPECT_EQ(fs::last_write_time(dir / "plan.json"), time);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// A plan that cannot be printed is a failed run, said on standard error.
TEST(PlanOption, AStandardOutputThatCannotBeWrittenFailsTheRun) {
    scratch_dir dir;
    copy_cluster(dir);
    const fs::path err = dir.path().string() + ".err";
    const std::string cmd =
        "cd '" + dir.path().string() + "' && '" IONMBE_BINARY "' --plan >/dev/full 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(read_file(err), "ionmbe: cannot write to standard output\n");
    fs::remove(err);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"}));
}

}  // namespace
