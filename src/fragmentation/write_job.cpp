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

// Calls f(first, last) for each run of consecutive atoms of `atoms`
// (ascending).
template <class F>
void for_each_run(std::span<const std::int32_t> atoms, F f) {
    for (std::size_t at = 0; at < atoms.size();) {
        std::size_t end = at + 1;
        while (end < atoms.size() && atoms[end] == atoms[end - 1] + 1) ++end;
        f(atoms[at], atoms[end - 1]);
        at = end;
    }
}

// Calls f(first, last) for each run of the atoms 1 to natom that are not in
// `atoms` (ascending): the gaps before, between and after them.
template <class F>
void for_each_gap(std::span<const std::int32_t> atoms, std::int32_t natom, F f) {
    std::int32_t next = 1;  // first atom after the previous one of `atoms`
    for (std::size_t at = 0; at <= atoms.size(); ++at) {
        const std::int32_t stop = at < atoms.size() ? atoms[at] : natom + 1;
        if (stop > next) f(next, stop - 1);
        next = stop + 1;
    }
}

}  // namespace

std::int32_t fragment_net_charge(const variables& v, std::span<const std::int32_t> fragment) {
    std::int32_t charge = 0;
    for (std::int32_t r : fragment) charge += v.net_charge(r);
    return charge;
}

job_writer::job_writer(variables& v, const residue_atoms& atoms)
    : v_(v), atoms_(atoms), charge_multiplicity_(layout::parse("(I3,I3)")) {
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
    for (std::string_view text : {"%nproc=6", "#p HF/6-31G* nosymm geom=allcheck guess=(read,only) prop=(read,field)"})
        put_free_record(field_route_, {text});
    field_route_ += empty_record;
}

// The records of atoms first to last from one of the per-atom buffers.
std::string_view job_writer::records(const std::string& buffer, std::size_t length, std::int32_t first,
                                     std::int32_t last) const {
    return std::string_view(buffer).substr(static_cast<std::size_t>(first - 1) * length,
                                           static_cast<std::size_t>(last - first + 1) * length);
}

// A job is its header records, then the runs of records taken from the
// per-atom buffers: the fragment's nuclei (energy job only), then the
// background charges (both jobs). The fragment's extra points are in
// neither: they are charges of the force field, not atoms.
void job_writer::write(std::span<const std::int32_t> fragment) {
    tag_ = job_tag(fragment);
    v_.ncharge = fragment_net_charge(v_, fragment);
    find_fragment_atoms(fragment);
    render_headers();

    energy_pieces_.assign({checkpoint_record_, energy_route_, net_charge_record_});
    for_each_run(fragment_nuclei_, [&](std::int32_t first, std::int32_t last) {
        energy_pieces_.push_back(records(atom_records_, atom_length, first, last));
    });
    energy_pieces_.push_back(empty_record);

    field_pieces_.assign({checkpoint_record_, field_route_});
    for_each_gap(fragment_atoms_, v_.natom, [&](std::int32_t first, std::int32_t last) {
        energy_pieces_.push_back(records(charge_records_, charge_length, first, last));
        field_pieces_.push_back(records(field_records_, field_length, first, last));
    });
    energy_pieces_.push_back(empty_record);
    field_pieces_.push_back(empty_record);

    write_files();
}

// Fragment atoms and nuclei in ascending atom index, residues interleaved
// as in the structure file; every atom outside the fragment is a background
// charge.
void job_writer::find_fragment_atoms(std::span<const std::int32_t> fragment) {
    fragment_atoms_.clear();
    fragment_nuclei_.clear();
    for (std::int32_t r : fragment) {
        auto atoms = atoms_.atoms(r);
        fragment_atoms_.insert(fragment_atoms_.end(), atoms.begin(), atoms.end());
        auto nuclei = atoms_.nuclei(r);
        fragment_nuclei_.insert(fragment_nuclei_.end(), nuclei.begin(), nuclei.end());
    }
    std::sort(fragment_atoms_.begin(), fragment_atoms_.end());
    std::sort(fragment_nuclei_.begin(), fragment_nuclei_.end());
    v_.bgc.fill(true);
    for (std::int32_t m : fragment_atoms_) v_.bgc.set(m, false);
}

// The checkpoint record and the charge and multiplicity record of the job.
void job_writer::render_headers() {
    checkpoint_text_.assign("%chk=").append(tag_).append(".chk");
    checkpoint_record_.clear();
    put_free_record(checkpoint_record_, {std::string_view(checkpoint_text_)});
    net_charge_record_.clear();
    put_record(net_charge_record_, charge_multiplicity_, {v_.ncharge, job_multiplicity});
}

// Both files are created or replaced, written in one gathered write each,
// and closed with a check.
void job_writer::write_files() const {
    output_file energy(tag_ + ".gjf", output_file::mode::replace);
    output_file field("field_" + tag_ + ".gjf", output_file::mode::replace);
    energy.write(energy_pieces_);
    field.write(field_pieces_);
    energy.close();
    field.close();
}

}  // namespace ionmbe
