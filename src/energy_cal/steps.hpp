#pragma once
// The steps of stage 2, in the order energy_cal runs them. One file each in
// this directory.
#include "state/variables.hpp"

namespace ionmbe {

void scale_charges(variables& v);     // clears the energy tables, multiplies charges by 18.2223
void write_job_list(variables& v);    // filename.dat
void read_job_outputs(variables& v);  // every energy job's .log into the energy tables
void assemble_report(variables& v);   // many-body energy, appended to out.data as one report

}  // namespace ionmbe
