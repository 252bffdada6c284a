// Monomer jobs: both files of every residue index 1 to nres, whether or
// not an atom carries it.
#include "fragmentation/steps.hpp"

namespace ionmbe {

void write_monomer_jobs(const variables& v, job_writer& jobs) {
    for (std::int32_t i = 1; i <= v.nres; ++i) jobs.write({i});
}

}  // namespace ionmbe
