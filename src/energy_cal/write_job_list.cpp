/*
 * Gathers the job commands in one string, monomers first, then pairs, triples and tetramers, the
 * order in which read_job_outputs later looks for the matching .log files.
 */
#include <string>

#include "energy_cal/steps.hpp"
#include "state/fragments.hpp"
#include "textio/job_tag.hpp"
#include "textio/output_file.hpp"
#include "textio/write.hpp"

namespace ionmbe {

// filename.dat: one "g09 TAG.gjf" line per energy job, replacing any
// earlier list.
void write_job_list(const variables& v) {
    static const layout form = layout::parse("(A)");
    std::string list;
    auto line = [&](const std::string& tag) { put_record(list, form, {"g09 " + tag + ".gjf"}); };
    for_each_monomer(v, [&](int i) { line(job_tag({i})); });
    for_each_pair(v, [&](int i, int j) { line(job_tag({i, j})); });
    for_each_triple(v, [&](int i, int j, int k) { line(job_tag({i, j, k})); });
    for_each_tetramer(v, [&](int i, int j, int k, int l) { line(job_tag({i, j, k, l})); });
    // Opened only after the list is complete, so an exception while building it comes before this
    // file is touched.
    output_file out("filename.dat", output_file::mode::replace);
    out.write(list);
    out.close();
}

}  // namespace ionmbe
