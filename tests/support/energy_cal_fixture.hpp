#pragma once
// Stage-2 tests run their steps on a state filled in memory, with a scratch
// directory as the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "energy_cal/energy_cal.hpp"
#include "energy_cal/steps.hpp"
#include "run_helpers.hpp"
#include "state/residue_atoms.hpp"
#include "state/variables.hpp"

namespace ionmbe::testing {

struct atom {
    int residue;
    double x, y, z;
    double charge;  // elementary charges, as stage 1 leaves them
};

class energy_cal_test : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(home_); }

    // The atoms in order; nres is the residue of the last atom, as stage 1 sets it.
    void atoms(std::initializer_list<atom> list) {
        v->natom = static_cast<int>(list.size());
        v->charge.allocate(v->natom);
        v->coord.allocate(v->natom);
        long a = 0;
        for (const atom& at : list) {
            ++a;
            v->resnum(a) = at.residue;
            v->coord(a, 1) = at.x;
            v->coord(a, 2) = at.y;
            v->coord(a, 3) = at.z;
            v->charge(a) = at.charge;
        }
        v->nres = a > 0 ? v->resnum(a) : 0;
    }
    // One atom per residue 1..n, 2.0 apart along x.
    void residues(int n) {
        v->natom = n;
        v->charge.allocate(n);
        v->coord.allocate(n);
        for (int a = 1; a <= n; ++a) {
            v->resnum(a) = a;
            v->coord(a, 1) = 2.0 * a;
        }
        v->nres = n;
    }

    // Stage 2, or its output reader, on the state as filled, with the
    // residue atom lists that stage 1 would hand over.
    void run_energy_cal() { energy_cal(*v, residue_atoms(*v)); }
    void read_outputs() { read_job_outputs(*v, residue_atoms(*v)); }

    scratch_dir dir;
    std::unique_ptr<variables> v = std::make_unique<variables>();

private:
    std::filesystem::path home_;
};

// Gaussian 09 output records as the job outputs hold them: the value of an
// "SCF Done" record starts in column 23, that of a self-energy record in 31.
inline std::string scf_done(const std::string& value) {
    return " SCF Done:  E(RHF) =  " + value + "     A.U. after   12 cycles\n";
}
inline std::string self_energy(const std::string& value) {
    return " Self energy of the charges = " + value + " a.u.\n";
}

// Every energy job of filename.dat in `dir` gets an output with both records.
inline void write_finished_outputs(const scratch_dir& dir) {
    std::string list = dir.read("filename.dat");
    for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
        std::string line = list.substr(at, list.find('\n', at) - at);
        std::string tag = line.substr(4, line.size() - 8);  // "g09 TAG.gjf"
        dir.write(tag + ".log", " Entering Gaussian System\n" + self_energy("-0.25") + scf_done("-100.5"));
    }
}

}  // namespace ionmbe::testing
