#pragma once
// The job writer: the energy job TAG.gjf and the field job field_TAG.gjf of
// one fragment (one, two or three residue indices, ascending).
//
// An atom's atom record, charge record and field-point record are the same
// in every job, so they are rendered once, one fixed-length record per atom
// in three contiguous buffers; a job is then a gathered write of its header
// records, the runs of fragment atoms and background atoms taken from those
// buffers, and its closing records.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/residue_atoms.hpp"
#include "state/variables.hpp"
#include "textio/layout.hpp"

namespace ionmbe {

// Every job is a closed-shell singlet.
inline constexpr std::int32_t job_multiplicity = 1;
// The net charge of a fragment's jobs: the sum of its residues' net
// charges, as stage 1 computed them.
std::int32_t fragment_net_charge(const variables& v, std::span<const std::int32_t> fragment);

class job_writer {
public:
    // After the readers: renders every atom's records from `v`.
    job_writer(variables& v, const residue_atoms& atoms);
    // Creates or replaces both files of the fragment; sets bgc and ncharge.
    void write(std::span<const std::int32_t> fragment);
    void write(std::initializer_list<std::int32_t> fragment) { write({fragment.begin(), fragment.size()}); }

private:
    std::string_view records(const std::string& buffer, std::size_t length, std::int32_t first,
                             std::int32_t last) const;
    void find_fragment_atoms(std::span<const std::int32_t> fragment);
    void render_headers();
    void write_files() const;

    variables& v_;
    const residue_atoms& atoms_;
    layout charge_multiplicity_;
    std::string atom_records_, charge_records_, field_records_;  // atom m at (m - 1) * record length
    std::string energy_route_, field_route_;                     // header records after the checkpoint
    // Per job, kept to reuse their storage.
    std::string tag_;
    std::string checkpoint_text_;  // %chk=TAG.chk
    std::string checkpoint_record_, net_charge_record_;
    std::vector<std::int32_t> fragment_atoms_;                    // every atom of the fragment's residues
    std::vector<std::int32_t> fragment_nuclei_;                   // those with an element: the atom records
    std::vector<std::string_view> energy_pieces_, field_pieces_;  // the files, in order
};

}  // namespace ionmbe
