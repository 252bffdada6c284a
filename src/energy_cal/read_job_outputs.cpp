#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "energy_cal/steps.hpp"
#include "state/failure.hpp"
#include "state/fragments.hpp"
#include "state/residue_atoms.hpp"
#include "textio/job_tag.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

// One energy job's output and where its two values go.
struct job_output {
    std::string name;
    double* energy;
    double* charge_energy;
    bool has_atoms;
    bool triple;  // a read error only ends the scan of a triple output
};

// Whether a job output exists; a path that cannot be examined (a loop of
// symbolic links, no access) ends the run naming it.
bool exists(const std::string& name) {
    std::error_code ec;
    bool found = std::filesystem::exists(name, ec);
    if (ec) throw failure(name, ": cannot examine the job output: ", ec.message());
    return found;
}

[[noreturn]] void missing(const std::vector<job_output>& jobs, std::size_t first) {
    std::size_t count = 0;
    for (std::size_t n = first; n < jobs.size(); ++n)
        if (!exists(jobs[n].name)) ++count;
    throw failure(jobs[first].name, ": job output not found (", count, " of the ", jobs.size(),
                  " outputs listed in filename.dat ", count == 1 ? "is" : "are", " missing)");
}

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Every record is scanned; the last matching record of each kind wins. The
// record kinds are recognised by fixed columns, column 1 aside.
//
// The tools that run the jobs append to each output the record
// " Input fingerprint: HEX", HEX being the fingerprint that stood beside the
// job file when the job started. Of several records the last counts, as for
// the energies: it is the one written last.
job_energies read_job_output(record_reader& in, bool triple, std::string_view fingerprint) {
    job_energies found;
    bool finished = false;
    text<80> fline;
    for (;;) {
        std::string_view whole;
        const std::int32_t ist = scan_line(in, fline.c, whole);
        if (ist > 0 && !triple)
            throw failure(where(in.name(), in.line() + 1), "read error while scanning the job output");
        if (ist != 0) break;
        std::string_view rec = fline.view();
        if (rec[1] == 'S') {  // column 2 of both energy records: most records are passed over here
            if (rec.substr(1, 8) == "SCF Done") {
                found.energy = read_free_real(rec, 22, 40, {in.name(), in.line(), "an SCF energy"});
                finished = true;
            }
            if (rec.substr(1, 26) == "Self energy of the charges")
                found.charge_energy =
                    read_free_real(rec, 30, 50, {in.name(), in.line(), "the self energy of the charges"});
        } else if (rec.substr(1, 18) == "Input fingerprint:") {
            // The fingerprint reaches past column 80: it is taken from the whole record.
            found.fingerprint = trimmed(whole.substr(19));
            found.fingerprint_line = in.line();
        }
    }
    // An output of other inputs is refused as such, finished or not; an
    // output without the record (a job run by hand) is read as it is.
    if (found.fingerprint_line > 0 && found.fingerprint != fingerprint)
        throw failure(where(in.name(), found.fingerprint_line),
                      "the inputs changed since the job was computed: expected the input fingerprint ", fingerprint,
                      " of fingerprint.dat, found ", found.fingerprint, "; run ",
                      std::string_view(in.name()).substr(0, in.name().size() - 4), ".gjf again");
    if (!finished) throw failure(in.name(), ": the job did not finish: expected an \"SCF Done\" record, found none");
    return found;
}

// Reads every energy job's output, in the order of the job list, into the
// energy tables.
void read_job_outputs(variables& v, const residue_atoms& atoms) {
    std::vector<job_output> jobs;
    for_each_monomer(v, [&](int i) {
        jobs.push_back({job_tag({i}) + ".log", &v.efragment(i), &v.efragment_chg(i), !atoms.nuclei(i).empty(), false});
    });
    // Selected pairs, triples and tetramers always have atoms: they were selected by
    // the distances between them.
    for_each_pair(v, [&](int i, int j) {
        jobs.push_back({job_tag({i, j}) + ".log", &v.energy2(i, j), &v.energy_chg2(i, j), true, false});
    });
    for_each_triple(v, [&](int i, int j, int k) {
        jobs.push_back({job_tag({i, j, k}) + ".log", &v.energy3.at(i, j, k), &v.energy_chg3.at(i, j, k), true, true});
    });
    for_each_tetramer(v, [&](int i, int j, int k, int l) {
        jobs.push_back(
            {job_tag({i, j, k, l}) + ".log", &v.energy4.at(i, j, k, l), &v.energy_chg4.at(i, j, k, l), true, false});
    });

    for (std::size_t n = 0; n < jobs.size(); ++n) {
        if (!exists(jobs[n].name)) missing(jobs, n);
        // A residue index that no atom carries has no fragment; its energies stay 0.0.
        if (!jobs[n].has_atoms) continue;
        record_reader in(jobs[n].name);
        const job_energies found = read_job_output(in, jobs[n].triple, v.fingerprint);
        *jobs[n].energy = found.energy;
        *jobs[n].charge_energy = found.charge_energy;
    }
}

}  // namespace ionmbe
