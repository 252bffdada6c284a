// Fuzz target of the structure file reader: the input is ionic_min.pdb, read
// from memory.
#include <cstdint>
#include <string_view>

#include "fragmentation/steps.hpp"
#include "scratch.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

// A file that read_structure rejects with ionmbe::failure is a valid outcome and returns 0; an
// exception of another type escapes the catch and ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ionmbe::record_reader in = ionmbe::record_reader::of_bytes(bytes, ionmbe::structure_file);
    try {
        const ionmbe::structure_data pdb = ionmbe::read_structure(in);
        // Atoms count from 1, so a count of 0 passes with nothing checked.
        for (std::int32_t a = 1; a <= pdb.count.atom; ++a)
            if (pdb.resnum(a) < 1 || pdb.resnum(a) > ionmbe::max_atoms)
                ionmbe::fuzz::violated("a residue number outside 1 to 9999 was accepted");
    } catch (const ionmbe::failure&) {}
    return 0;
}
