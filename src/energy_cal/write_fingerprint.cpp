// fingerprint.dat: the seal of the job set. Written once the last job file
// and the job list are whole, in one step (a new file renamed into place), so
// that a directory holding it holds the whole job set of those inputs. The
// tools run only a sealed job set, and mark each job output with its
// fingerprint.
#include "energy_cal/steps.hpp"
#include "textio/atomic_file.hpp"
#include "textio/fingerprint.hpp"

namespace ionmbe {

void write_fingerprint(const variables& v) { replace_atomically(fingerprint_file, v.fingerprint + '\n'); }

}  // namespace ionmbe
