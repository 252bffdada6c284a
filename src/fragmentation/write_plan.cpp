// plan.json: what stage 1 decided, as data, for the tools and for whoever
// reads a job directory: the settings in force and where each came from,
// every residue with its atoms and its net charge (and the step of the rule
// that gave it), every fragment in the order of filename.dat with what its
// jobs hold, and the pair distances the selection measured. Everything is
// taken from what the run holds at the end of stage 1; nothing is decided
// again here. The schema is documented in docs/files.md.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fragmentation/fragment_withchg.hpp"
#include "fragmentation/steps.hpp"
#include "state/fragments.hpp"
#include "textio/atomic_file.hpp"
#include "textio/job_tag.hpp"
#include "textio/json_text.hpp"

namespace ionmbe {

namespace {

constexpr int schema_version = 1;

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string source_of(const variables& v, std::string_view name) {
    const auto line = v.setting_line.find(name);
    if (line == v.setting_line.end()) return "default";
    return std::string(settings_file) + " line " + std::to_string(line->second);
}

template <class T>
void setting(json_text& out, const variables& v, std::string_view name, const T& value) {
    out.key(name).begin_object().key("value").value(value).key("source").value(source_of(v, name)).end_object();
}

// One line per setting; a new setting is one more line.
void put_settings(json_text& out, const variables& v) {
    out.key("settings").begin_object(true);
    setting(out, v, "pair_cutoff", v.cut2);
    setting(out, v, "triple_cutoff", v.cut3);
    setting(out, v, "triple_rule", v.rule3 == triple_rule::any ? "any" : "numbered");
    setting(out, v, "max_body", v.max_body);
    setting(out, v, "quad_cutoff", v.cut4);
    out.end_object();
}

const char* rule_name(charge_rule rule) {
    switch (rule) {
        case charge_rule::formal: return "formal";
        case charge_rule::whole: return "whole";
        case charge_rule::scaled_ion: return "scaled-ion";
    }
    return "unknown";
}

void put_atom(json_text& out, const variables& v, std::int32_t m) {
    out.begin_object().key("number").value(m).key("name").value(trimmed(v.atomname(m).view())).key("element");
    if (v.is_extra_point(m)) out.value(nullptr);
    else out.value(trimmed(v.element(m).view()));
    out.key("charge").value(v.charge(m)).key("xyz").begin_array();
    for (int axis = 1; axis <= 3; ++axis) out.value(v.coord(m, axis));
    out.end_array().end_object();
}

// A residue number that no atom carries has no name and no atoms.
void put_residue(json_text& out, const variables& v, const residue_atoms& atoms, std::int32_t r) {
    const std::span<const std::int32_t> all = atoms.atoms(r);
    const std::size_t nuclei = atoms.nuclei(r).size();
    out.begin_object().key("number").value(r).key("name");
    if (all.empty()) out.value(nullptr).key("first_atom").value(nullptr).key("last_atom").value(nullptr);
    else
        out.value(trimmed(v.resname(r).view())).key("first_atom").value(all.front()).key("last_atom").value(all.back());
    out.key("nuclei").value(nuclei).key("extra_points").value(all.size() - nuclei).key("atoms").begin_array();
    double charge_sum = 0.0;  // in atom order, as the net-charge rule sums
    for (std::int32_t m : all) {
        put_atom(out, v, m);
        charge_sum += v.charge(m);
    }
    out.end_array().key("charge_sum").value(charge_sum).key("net_charge").value(v.net_charge(r));
    out.key("net_charge_rule").value(rule_name(v.net_charge_rule(r))).end_object();
}

// What the fragment's jobs hold: its nuclei as atoms, every atom of the
// other residues as a point charge.
void put_fragment(json_text& out, const variables& v, const residue_atoms& atoms,
                  std::span<const std::int32_t> fragment) {
    std::size_t nuclei = 0, own = 0;
    out.begin_object().key("tag").value(job_tag(fragment)).key("residues").begin_array();
    for (std::int32_t r : fragment) {
        out.value(r);
        nuclei += atoms.nuclei(r).size();
        own += atoms.atoms(r).size();
    }
    out.end_array().key("body").value(fragment.size()).key("net_charge").value(fragment_net_charge(v, fragment));
    out.key("multiplicity").value(job_multiplicity).key("atoms").value(nuclei);
    out.key("point_charges").value(static_cast<std::size_t>(v.natom) - own).end_object();
}

void put_fragments(json_text& out, const variables& v, const residue_atoms& atoms) {
    out.key("fragments").begin_array(true);
    const auto put = [&](std::span<const std::int32_t> fragment) { put_fragment(out, v, atoms, fragment); };
    for_each_monomer(v, [&](std::int32_t i) { put(std::array{i}); });
    for_each_pair(v, [&](std::int32_t i, std::int32_t j) { put(std::array{i, j}); });
    // The order of for_each_triple, sought beside the selected pairs only: a
    // triple's first two residues are always one (select_triples takes no
    // other, and a tetramer takes the pairs of the triples it takes).
    for_each_pair(v, [&](std::int32_t i, std::int32_t j) {
        for (std::int32_t k = j + 1; k <= v.nres; ++k)
            if (v.conn3(i, j, k)) put(std::array{i, j, k});
    });
    for_each_tetramer(v, [&](std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l) {
        put(std::array{i, j, k, l});
    });
    out.end_array();
}

void put_pairs(json_text& out, const variables& v) {
    out.key("pairs").begin_array(true);
    for (const measured_pair& p : v.pair_distance) {
        out.begin_object().key("residues").begin_array().value(p.i).value(p.j).end_array();
        out.key("distance").value(p.closest).key("selected").value(p.selected).end_object();
    }
    out.end_array();
}

}  // namespace

// One member a line, and one record a line of the members that list them.
std::string plan_document(const variables& v, const residue_atoms& atoms) {
    json_text out;
    // About what the records take (an atom, a residue, and a measured pair
    // with about one pair or triple fragment beside it), so that the text
    // is seldom copied as it grows.
    out.reserve(1024 + 150 * static_cast<std::size_t>(v.natom) + 120 * static_cast<std::size_t>(v.nres) +
                180 * v.pair_distance.size());
    out.begin_object(true).key("schema").value("ionmbe-plan").key("schema_version").value(schema_version);
    out.key("program").begin_object().key("name").value("ionmbe").key("version").value(IONMBE_VERSION).end_object();
    out.key("fingerprint").value(v.fingerprint).key("inputs").begin_array();
    for (const std::string& input : v.inputs) out.value(input);
    out.end_array();
    put_settings(out, v);
    out.key("residues").begin_array(true);
    for (std::int32_t r = 1; r <= v.nres; ++r) put_residue(out, v, atoms, r);
    out.end_array();
    put_fragments(out, v, atoms);
    put_pairs(out, v);
    out.end_object();
    return std::move(out).line();
}

// A plan.json that already holds the document (a second run's, on the same
// inputs) is left as it is.
void write_plan(const variables& v, const residue_atoms& atoms) {
    const std::string document = plan_document(v, atoms);
    if (!file_holds(plan_file, document)) replace_atomically(plan_file, document);
}

}  // namespace ionmbe
