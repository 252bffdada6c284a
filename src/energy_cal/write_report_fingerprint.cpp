// out.fingerprint: what the last report of out.data was computed from, one
// line "HEX OFFSET": the input fingerprint of the run that appended it and
// the byte offset in out.data at which it starts. out.data's own bytes stay
// as they always were; a reader of the report holds the fingerprint against
// the inputs as they stand, and the offset against the report it reads.
// Written after the report, in one step (a new file renamed into place): a
// run stopped between the two leaves the record of an earlier report, whose
// offset is not that of the last one.
#include <string>

#include "energy_cal/steps.hpp"
#include "textio/atomic_file.hpp"
#include "textio/fingerprint.hpp"

namespace ionmbe {

void write_report_fingerprint(const variables& v, long long report_start) {
    replace_atomically(report_fingerprint_file, v.fingerprint + ' ' + std::to_string(report_start) + '\n');
}

}  // namespace ionmbe
