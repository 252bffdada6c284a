#include "energy_cal/energy_cal.hpp"

#include "energy_cal/steps.hpp"

namespace ionmbe {

void energy_cal(variables& v, const residue_atoms& atoms) {
    clear_energy_tables(v);
    scale_charges(v);
    write_job_list(v);
    write_fingerprint(v);        // the job set is whole: sealed
    read_job_outputs(v, atoms);  // a missing output ends the run here, before out.data is touched
    write_report_fingerprint(v, assemble_report(v, atoms));
}

}  // namespace ionmbe
