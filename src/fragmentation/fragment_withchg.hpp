#pragma once
#include <string>

#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace ionmbe {

// What stage 1 leaves in the working directory: the job set (fingerprint.dat,
// the energy and field jobs of every fragment, then plan.json), or nothing
// (ionmbe --plan: the same reading, checks and selection, no file written).
enum class stage1_output { job_set, nothing };

// Stage 1: reads ionic_min.pdb, ionic.prmtop, ionic.inpcrd and, when there
// is one, ionmbe.cfg from the working directory and writes the energy and
// field jobs of every monomer, selected pair and selected triple, and
// plan.json. Returns the atoms of each residue, for stage 2.
residue_atoms fragment_withchg(variables& v, stage1_output output = stage1_output::job_set);

// The document of plan.json, as stage 1 writes it, for the run that
// fragment_withchg has just made on `v`.
std::string plan_document(const variables& v, const residue_atoms& atoms);

}  // namespace ionmbe
