// ionmbe: many-body energy of an ionic cluster. Stage 1 writes the Gaussian
// jobs of every fragment, stage 2 assembles the energy from their outputs.
// It takes no arguments; --help (or -h) and --version print and touch nothing;
// --plan prints what stage 1 decides and writes nothing.
// Exit status: 0 after a complete run, 1 after a failed run, 2 for a usage
// error.
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "energy_cal/energy_cal.hpp"
#include "fragmentation/fragment_withchg.hpp"
#include "state/failure.hpp"
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace {

constexpr int run_failed = 1;
constexpr int usage_error = 2;

constexpr std::string_view usage = "usage: ionmbe [--plan | --help | --version]";

constexpr std::string_view help =
    "usage: ionmbe [--plan | --help | --version]\n"
    "\n"
    "Computes the energy of an ionic cluster by a many-body expansion through\n"
    "three bodies (four with max_body = 4 in ionmbe.cfg), every fragment\n"
    "embedded in the point charges of all other atoms. It takes no arguments\n"
    "and works in the current directory.\n"
    "\n"
    "Reads   ionic_min.pdb, ionic.prmtop, ionic.inpcrd: the cluster\n"
    "        ionmbe.cfg, when there is one: the selection settings\n"
    "Writes  TAG.gjf and field_TAG.gjf: the Gaussian 09 jobs of every monomer,\n"
    "        selected pair, triple and tetramer (replaced on every run)\n"
    "        plan.json: what it decided (settings, net charges, fragments,\n"
    "        pair distances), after the last job file\n"
    "        filename.dat: the job list, one 'g09 TAG.gjf' line per energy job\n"
    "        fingerprint.dat: the SHA-256 of what it read, once every job file\n"
    "        and the job list are whole (removed before the first job file)\n"
    "Reads   TAG.log: the output of every energy job\n"
    "Appends out.data: the report of the many-body energy\n"
    "Writes  out.fingerprint: the fingerprint and offset of that report\n"
    "\n"
    "A first run writes the jobs and the job list and stops, with exit status 1,\n"
    "at the first job output that is not there yet; run the jobs of filename.dat,\n"
    "then run ionmbe again to read them and append the report.\n"
    "\n"
    "Exit status: 0 after a complete run, 1 after a failed run (the diagnostic\n"
    "is one line on standard error), 2 for a usage error.\n"
    "\n"
    "Options:\n"
    "  --plan     read and check the inputs and select the fragments as a run\n"
    "             does, print the document of plan.json on standard output and\n"
    "             write nothing; refuses what a run refuses, with its message\n"
    "  -h, --help print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n";

// The pages of the docs as CMake installs them, into share/doc/ionmbe/docs/
// of the prefix beside bin/; empty when they are not there (a build tree).
std::string installed_docs() {
    std::error_code error;
    const auto exe = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    const auto docs = exe.parent_path().parent_path() / "share" / "doc" / "ionmbe" / "docs";
    return std::filesystem::is_regular_file(docs / "files.md", error) ? docs.string() + "/" : std::string();
}

std::string help_text() {
    const std::string docs = installed_docs();
    if (docs.empty())
        return std::string(help) +
               "Documentation: files.md (every file read and written) and running-jobs.md\n"
               "(running the jobs), in share/doc/ionmbe/docs/ where ionmbe is installed\n"
               "(docs/ of its source tree).\n";
    return std::string(help) + "Documentation: " + docs + "files.md (every file read and written),\n" + docs +
           "running-jobs.md (running the jobs).\n";
}

// Standard output, checked: a closed or full one is a failed run.
int print(std::string_view text) {
    std::cout << text << std::flush;
    if (std::cout) return 0;
    std::cerr << "ionmbe: cannot write to standard output\n";
    return run_failed;
}

// A run, or with `plan_only` stage 1 without any file written and its plan
// printed (stage 2 does not run).
int run(bool plan_only) {
    try {
        auto v = std::make_unique<ionmbe::variables>();
        if (plan_only) {
            const ionmbe::residue_atoms atoms = ionmbe::fragment_withchg(*v, ionmbe::stage1_output::nothing);
            return print(ionmbe::plan_document(*v, atoms));
        }
        const ionmbe::residue_atoms atoms = ionmbe::fragment_withchg(*v);
        ionmbe::energy_cal(*v, atoms);
    } catch (const ionmbe::failure& e) {
        std::cerr << "ionmbe: " << e.what() << '\n';
        return run_failed;
    } catch (const std::exception& e) {
        std::cerr << "ionmbe: " << ionmbe::failure("internal error: ", std::string_view(e.what())).what() << '\n';
        return run_failed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return run(false);
    const std::string_view option = argv[1];
    const bool asks_help = option == "--help" || option == "-h";
    const bool known = option == "--plan" || asks_help || option == "--version";
    if (!known || argc > 2) {
        // Named as it came (control characters shown as \xNN): one line.
        const std::string_view unexpected = known ? argv[2] : option;
        std::cerr << "ionmbe: " << ionmbe::failure("unexpected argument '", unexpected, "'; ", usage).what() << '\n';
        return usage_error;
    }
    if (option == "--plan") return run(true);
    return print(asks_help ? help_text() : "ionmbe " IONMBE_VERSION "\n");
}
