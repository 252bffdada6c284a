// Fuzz target of the job output reader and the report built from what it
// read. A cluster of three residues, one atom each, forms the pair (1, 2) and
// the triple (1, 2, 3); the input is the output of every one of their energy
// jobs (ion001.log to ion003.log, ion001-ion002.log, ion001-ion002-ion003.log),
// read from memory. The report is written to out.data in the scratch
// directory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "energy_cal/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace {

ionmbe::variables& three_residues() {
    ionmbe::variables& v = ionmbe::fuzz::fresh_state();
    v.natom = 3;
    v.nres = 3;
    v.charge.allocate(3);
    v.coord.allocate(3);
    const double xyz[3][3] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}};
    const double q[3] = {0.05, -0.05, 0.02};
    for (int a = 1; a <= 3; ++a) {
        v.resnum(a) = a;
        v.charge(a) = q[a - 1];
        for (int axis = 1; axis <= 3; ++axis) v.coord(a, axis) = xyz[a - 1][axis - 1];
    }
    v.conn.set(1, 2, true);
    v.conn3.set(1, 2, 3, true);
    return v;
}

// Records of a file, for the check of the report's length.
long records_in(const char* name) {
    ionmbe::record_reader in(name);
    std::string_view rec;
    while (in.next(rec) == ionmbe::record_reader::status::ok) {}
    return in.line();
}

// Every energy job's output is `bytes`; its values go where read_job_outputs
// puts them.
void read_outputs(ionmbe::variables& v, std::string_view bytes) {
    struct job {
        const char* name;
        double& energy;
        double& charge_energy;
        bool triple;
    } jobs[] = {
        {"ion001.log", v.efragment(1), v.efragment_chg(1), false},
        {"ion002.log", v.efragment(2), v.efragment_chg(2), false},
        {"ion003.log", v.efragment(3), v.efragment_chg(3), false},
        {"ion001-ion002.log", v.energy2(1, 2), v.energy_chg2(1, 2), false},
        {"ion001-ion002-ion003.log", v.energy3.at(1, 2, 3), v.energy_chg3.at(1, 2, 3), true},
    };
    for (const job& j : jobs) {
        ionmbe::record_reader in = ionmbe::record_reader::of_bytes(bytes, j.name);
        const ionmbe::job_energies found = ionmbe::read_job_output(in, j.triple, v.fingerprint);
        j.energy = found.energy;
        j.charge_energy = found.charge_energy;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ionmbe::fuzz::in_scratch here;
    std::filesystem::remove("out.data");
    ionmbe::variables& v = three_residues();
    bool read = false;
    try {
        const ionmbe::residue_atoms atoms(v);
        ionmbe::clear_energy_tables(v);
        ionmbe::scale_charges(v);
        read_outputs(v, std::string_view(reinterpret_cast<const char*>(data), size));
        read = true;
        ionmbe::assemble_report(v, atoms);
    } catch (const ionmbe::failure&) {
        if (read) ionmbe::fuzz::violated("the report failed after every output was read");
        if (std::filesystem::exists("out.data")) ionmbe::fuzz::violated("out.data written by a failed run");
        return 0;
    }
    // Three monomers, one pair, one triple and five summary records.
    if (records_in("out.data") != 10) ionmbe::fuzz::violated("a report of other than 10 records");
    return 0;
}
