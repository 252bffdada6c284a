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

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Scans every record of one output; the last matching record of each kind
// wins. The record kinds are recognised by fixed columns, column 1 aside.
//
// The tools that run the jobs append to each output the record
// " Input fingerprint: HEX", HEX being the fingerprint that stood beside the
// job file when the job started. An output whose fingerprint is not this
// run's was computed from other inputs and is refused; an output without
// the record (a job run by hand) is read as it is. Of several records the
// last counts, as for the energies: it is the one written last.
void scan_output(variables& v, const job_output& job) {
    record_reader in(job.name);
    bool finished = false;
    std::string fingerprint;
    long fingerprint_line = 0;
    for (;;) {
        std::string_view whole;
        std::int32_t status = scan_line(in, v.fline.c, whole);
        if (job.triple) v.ist = status;
        if (status > 0 && !job.triple)
            throw failure(where(job.name, in.line() + 1), "read error while scanning the job output");
        if (status != 0) break;
        std::string_view rec = v.fline.view();
        if (rec[1] == 'S') {  // column 2 of both energy records: most records are passed over here
            if (rec.substr(1, 8) == "SCF Done") {
                *job.energy = read_free_real(rec, 22, 40, {job.name, in.line()});
                finished = true;
            }
            if (rec.substr(1, 26) == "Self energy of the charges")
                *job.charge_energy = read_free_real(rec, 30, 50, {job.name, in.line()});
        } else if (rec.substr(1, 18) == "Input fingerprint:") {
            // The fingerprint reaches past column 80: it is taken from the whole record.
            fingerprint = trimmed(whole.substr(19));
            fingerprint_line = in.line();
        }
    }
    if (fingerprint_line > 0 && fingerprint != v.fingerprint)
        throw failure(where(job.name, fingerprint_line),
                      "the inputs changed since the job was computed: expected the input fingerprint ", v.fingerprint,
                      " of fingerprint.dat, found ", fingerprint, "; run ",
                      std::string_view(job.name).substr(0, job.name.size() - 4), ".gjf again");
    if (!finished) throw failure(job.name, ": the job did not finish: expected an \"SCF Done\" record, found none");
}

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

}  // namespace

// Reads every energy job's output, in the order of the job list, into the
// energy tables.
void read_job_outputs(variables& v, const residue_atoms& atoms) {
    std::vector<job_output> jobs;
    for_each_monomer(v, [&](int i) {
        jobs.push_back({job_tag({i}) + ".log", &v.efragment(i), &v.efragment_chg(i), !atoms.atoms(i).empty(), false});
    });
    // Selected pairs and triples always have atoms: they were selected by
    // the distances between them.
    for_each_pair(v, [&](int i, int j) {
        jobs.push_back({job_tag({i, j}) + ".log", &v.energy2(i, j), &v.energy_chg2(i, j), true, false});
    });
    for_each_triple(v, [&](int i, int j, int k) {
        jobs.push_back({job_tag({i, j, k}) + ".log", &v.energy3.at(i, j, k), &v.energy_chg3.at(i, j, k), true, true});
    });

    for (std::size_t n = 0; n < jobs.size(); ++n) {
        if (!exists(jobs[n].name)) missing(jobs, n);
        // A residue index that no atom carries has no fragment; its energies stay 0.0.
        if (jobs[n].has_atoms) scan_output(v, jobs[n]);
    }
}

}  // namespace ionmbe
