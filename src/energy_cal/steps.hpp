#pragma once
// The steps of stage 2, in the order energy_cal runs them. One file each in
// this directory.
#include <string>

#include "state/residue_atoms.hpp"
#include "state/variables.hpp"
#include "textio/read.hpp"

namespace ionmbe {

void clear_energy_tables(variables& v);   // efragment, efragment_chg, energy2, energy_chg2, etotal
void scale_charges(variables& v);         // charges multiplied back by charge_factor
void write_job_list(const variables& v);  // filename.dat
// fingerprint.dat, v.fingerprint: the seal of the job set, written once every
// job file and the job list are whole.
void write_fingerprint(const variables& v);
// Every energy job's .log into the energy tables.
void read_job_outputs(variables& v, const residue_atoms& atoms);
// The two values of one energy job's output; 0.0 for a record it lacks.
struct job_energies {
    double energy = 0.0;         // of the last "SCF Done" record; one must be there
    double charge_energy = 0.0;  // of the last "Self energy of the charges" record
    std::string fingerprint;     // of the last " Input fingerprint:" record, if any
    long fingerprint_line = 0;   // its line; 0: the output has none
};
// One energy job's output, of the inputs whose fingerprint is `fingerprint`.
// A read error ends the run, but only ends the scan of a triple's output.
job_energies read_job_output(record_reader& in, bool triple, std::string_view fingerprint);
// Many-body energy, appended to out.data as one report. Returns the offset in
// out.data at which the report starts.
long long assemble_report(variables& v, const residue_atoms& atoms);
// out.fingerprint: the fingerprint the report at `report_start` of out.data
// was computed from.
void write_report_fingerprint(const variables& v, long long report_start);

}  // namespace ionmbe
