// Fuzz target of the job output reader and the report built from what it
// read. A cluster of three residues, one atom each, forms the pair (1, 2) and
// the triple (1, 2, 3); the input is the output of every one of their energy
// jobs (ion001.log to ion003.log, ion001-ion002.log, ion001-ion002-ion003.log).
#include <cstdint>
#include <filesystem>
#include <string>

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
long records_of(const char* name) {
    ionmbe::record_reader in(name);
    std::string_view rec;
    while (in.next(rec) == ionmbe::record_reader::status::ok) {}
    return in.line();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ionmbe::fuzz::in_scratch here;
    for (const char* name : {"ion001.log", "ion002.log", "ion003.log", "ion001-ion002.log", "ion001-ion002-ion003.log"})
        ionmbe::fuzz::put_file(name, data, size);
    std::filesystem::remove("out.data");
    ionmbe::variables& v = three_residues();
    bool read = false;
    try {
        const ionmbe::residue_atoms atoms(v);
        ionmbe::clear_energy_tables(v);
        ionmbe::scale_charges(v);
        ionmbe::read_job_outputs(v, atoms);
        read = true;
        ionmbe::assemble_report(v, atoms);
    } catch (const ionmbe::failure&) {
        if (read) ionmbe::fuzz::violated("the report failed after every output was read");
        if (std::filesystem::exists("out.data")) ionmbe::fuzz::violated("out.data written by a failed run");
        return 0;
    }
    // Three monomers, one pair, one triple and five summary records.
    if (records_of("out.data") != 10) ionmbe::fuzz::violated("a report of other than 10 records");
    return 0;
}
