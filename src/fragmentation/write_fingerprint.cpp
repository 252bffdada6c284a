// fingerprint.dat: the fingerprint of the inputs, for the tools that run the
// jobs (they mark each job output with the fingerprint beside its job file)
// and for stage 2, which refuses an output computed from other inputs.
#include "fragmentation/steps.hpp"
#include "textio/output_file.hpp"

namespace ionmbe {

void write_fingerprint(const variables& v) {
    output_file out(fingerprint_file, output_file::mode::replace);
    out.write(v.fingerprint + '\n');
    out.close();
}

}  // namespace ionmbe
