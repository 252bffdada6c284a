// The fingerprint of the inputs, taken before the first job file: stage 2
// seals the job set with it in fingerprint.dat once every job file and the
// job list are written, and refuses a job output computed from other inputs.
#include "fragmentation/steps.hpp"
#include "textio/fingerprint.hpp"
#include "textio/output_file.hpp"

namespace ionmbe {

// The earlier seal goes before the first byte of a job file: a run stopped
// on the way (killed, or failed) leaves a job set without fingerprint.dat,
// which the tools refuse to run, not old job files beside a new fingerprint.
void take_fingerprint(variables& v, std::span<const std::string> inputs) {
    v.fingerprint = input_fingerprint(inputs);
    remove_output(fingerprint_file, "the seal of the earlier job set");
}

}  // namespace ionmbe
