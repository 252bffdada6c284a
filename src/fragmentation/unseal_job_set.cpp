// The seal of the earlier job set goes before the first byte of a job file:
// a run stopped on the way (killed, or failed) leaves a job set without
// fingerprint.dat, which the tools refuse to run, not old job files beside
// a new fingerprint. Stage 2 seals the new set once it is whole.
#include "fragmentation/steps.hpp"
#include "textio/fingerprint.hpp"
#include "textio/output_file.hpp"

namespace ionmbe {

void unseal_job_set() { remove_output(fingerprint_file, "the seal of the earlier job set"); }

}  // namespace ionmbe
