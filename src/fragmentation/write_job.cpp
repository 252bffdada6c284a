#include "fragmentation/write_job.hpp"

#include <algorithm>

#include "state/failure.hpp"
#include "textio/job_tag.hpp"
#include "textio/output_file.hpp"
#include "textio/write.hpp"

namespace ionmbe {

namespace {

// Lengths of the per-atom records, line feed included.
constexpr std::size_t atom_length = 47 + 1;    // (A2,3X,3F14.8)
constexpr std::size_t charge_length = 61 + 1;  // (3X,3F14.8,F16.8)
constexpr std::size_t field_length = 47 + 1;   // (5X,3F14.8)

const std::string empty_record = free_record({});

}  // namespace

job_writer::job_writer(variables& v, const residue_atoms& atoms)
    : v_(v), atoms_(atoms), charge_multiplicity_(layout::parse("(I3,A3)")) {
    // A one-letter symbol is held with a blank after it, so that its record
    // is the symbol in column 1, four blanks and the coordinates.
    const layout atom_form = layout::parse("(A2,3X,3F14.8)");
    const layout charge_form = layout::parse("(3X,3F14.8,F16.8)");
    const layout field_form = layout::parse("(5X,3F14.8)");
    std::size_t n = static_cast<std::size_t>(v.natom);
    atom_records_.reserve(n * atom_length);
    charge_records_.reserve(n * charge_length);
    field_records_.reserve(n * field_length);
    for (std::int32_t m = 1; m <= v.natom; ++m) {
        double x = v.coord(m, 1), y = v.coord(m, 2), z = v.coord(m, 3);
        put_record(atom_records_, atom_form, {v.element(m).view(), x, y, z});
        put_record(charge_records_, charge_form, {x, y, z, v.charge(m)});
        put_record(field_records_, field_form, {x, y, z});
    }
    if (atom_records_.size() != n * atom_length || charge_records_.size() != n * charge_length ||
        field_records_.size() != n * field_length)
        throw failure("job writer: an atom record was not of its fixed length");

    for (std::string_view text : {"%nproc=6", "#p HF/6-31G* nosymm SCF=tight charge"})
        put_free_record(energy_route_, {text});
    energy_route_ += empty_record;
    put_free_record(energy_route_, {"Have a nice day"});
    energy_route_ += empty_record;
    for (std::string_view text :
         {"%nproc=6", "#p HF/6-31G* nosymm geom=allcheck guess=(read,only) prop=(read,field)"})
        put_free_record(field_route_, {text});
    field_route_ += empty_record;
}

// The records of atoms first to last from one of the per-atom buffers.
std::string_view job_writer::records(const std::string& buffer, std::size_t length, std::int32_t first,
                                     std::int32_t last) const {
    return std::string_view(buffer).substr(static_cast<std::size_t>(first - 1) * length,
                                           static_cast<std::size_t>(last - first + 1) * length);
}

void job_writer::write(std::span<const std::int32_t> fragment) {
    v_.bgc.fill(true);
    v_.ncharge = 0;

    tag_ = job_tag(fragment);
    for (std::int32_t r : fragment) {
        if (v_.resname(r) == "POS") ++v_.ncharge;
        if (v_.resname(r) == "NEG") --v_.ncharge;
    }
    name_.assign("%chk=").append(tag_).append(".chk");
    checkpoint_.clear();
    put_free_record(checkpoint_, {std::string_view(name_)});
    net_charge_.clear();
    put_record(net_charge_, charge_multiplicity_, {v_.ncharge, "  1"});

    // Fragment atoms in ascending atom index, residues interleaved as in
    // the structure file.
    fragment_atoms_.clear();
    for (std::int32_t r : fragment) {
        auto atoms = atoms_.atoms(r);
        fragment_atoms_.insert(fragment_atoms_.end(), atoms.begin(), atoms.end());
    }
    std::sort(fragment_atoms_.begin(), fragment_atoms_.end());
    for (std::int32_t m : fragment_atoms_) v_.bgc.set(m, false);

    energy_.assign({checkpoint_, energy_route_, net_charge_});
    field_.assign({checkpoint_, field_route_});
    // Fragment atoms: runs of consecutive atoms.
    for (std::size_t at = 0; at < fragment_atoms_.size();) {
        std::size_t end = at + 1;
        while (end < fragment_atoms_.size() && fragment_atoms_[end] == fragment_atoms_[end - 1] + 1) ++end;
        energy_.push_back(records(atom_records_, atom_length, fragment_atoms_[at], fragment_atoms_[end - 1]));
        at = end;
    }
    energy_.push_back(empty_record);
    // Background atoms: the gaps before, between and after the fragment atoms.
    std::int32_t next = 1;  // first atom after the previous fragment atom
    for (std::size_t at = 0; at <= fragment_atoms_.size(); ++at) {
        std::int32_t stop = at < fragment_atoms_.size() ? fragment_atoms_[at] : v_.natom + 1;
        if (stop > next) {
            energy_.push_back(records(charge_records_, charge_length, next, stop - 1));
            field_.push_back(records(field_records_, field_length, next, stop - 1));
        }
        next = stop + 1;
    }
    energy_.push_back(empty_record);
    field_.push_back(empty_record);

    output_file energy(tag_ + ".gjf", output_file::mode::replace);
    output_file field("field_" + tag_ + ".gjf", output_file::mode::replace);
    energy.write(energy_);
    field.write(field_);
    energy.close();
    field.close();
}

}  // namespace ionmbe
