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

#include <nlohmann/json.hpp>

#include "fragmentation/fragment_withchg.hpp"
#include "fragmentation/steps.hpp"
#include "state/fragments.hpp"
#include "textio/atomic_file.hpp"
#include "textio/job_tag.hpp"

namespace ionmbe {

namespace {

using json = nlohmann::ordered_json;

constexpr int schema_version = 1;

std::string trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// A number that is not one (a coordinate read as NaN) is null.
json number(double x) { return x == x ? json(x) : json(nullptr); }

json setting(const variables& v, std::string_view name, json value) {
    const auto line = v.setting_line.find(name);
    const std::string source =
        line == v.setting_line.end() ? "default" : std::string(settings_file) + " line " + std::to_string(line->second);
    return {{"value", std::move(value)}, {"source", source}};
}

// One line per setting; a new setting is one more line.
json settings_of(const variables& v) {
    json s = json::object();
    s["pair_cutoff"] = setting(v, "pair_cutoff", v.cut2);
    s["triple_cutoff"] = setting(v, "triple_cutoff", v.cut3);
    s["triple_rule"] = setting(v, "triple_rule", v.rule3 == triple_rule::any ? "any" : "numbered");
    return s;
}

const char* rule_name(charge_rule rule) {
    switch (rule) {
        case charge_rule::formal: return "formal";
        case charge_rule::whole: return "whole";
        case charge_rule::scaled_ion: return "scaled-ion";
    }
    return "unknown";
}

json atom_of(const variables& v, std::int32_t m) {
    return {{"number", m},
            {"name", trimmed(v.atomname(m).view())},
            {"element", v.is_extra_point(m) ? json(nullptr) : json(trimmed(v.element(m).view()))},
            {"charge", v.charge(m)},
            {"xyz", {number(v.coord(m, 1)), number(v.coord(m, 2)), number(v.coord(m, 3))}}};
}

// A residue number that no atom carries has no name and no atoms.
json residue_of(const variables& v, const residue_atoms& atoms, std::int32_t r) {
    const std::span<const std::int32_t> all = atoms.atoms(r);
    json list = json::array();
    double charge_sum = 0.0;  // in atom order, as the net-charge rule sums
    for (std::int32_t m : all) {
        list.push_back(atom_of(v, m));
        charge_sum += v.charge(m);
    }
    const std::size_t nuclei = atoms.nuclei(r).size();
    const auto maybe = [&all](json value) { return all.empty() ? json(nullptr) : value; };
    return {{"number", r},
            {"name", maybe(all.empty() ? "" : trimmed(v.resname(r).view()))},
            {"first_atom", maybe(all.empty() ? 0 : all.front())},
            {"last_atom", maybe(all.empty() ? 0 : all.back())},
            {"nuclei", nuclei},
            {"extra_points", all.size() - nuclei},
            {"atoms", std::move(list)},
            {"charge_sum", number(charge_sum)},
            {"net_charge", v.net_charge(r)},
            {"net_charge_rule", rule_name(v.net_charge_rule(r))}};
}

// What the fragment's jobs hold: its nuclei as atoms, every atom of the
// other residues as a point charge.
json fragment_of(const variables& v, const residue_atoms& atoms, std::span<const std::int32_t> fragment) {
    std::size_t nuclei = 0, own = 0;
    for (std::int32_t r : fragment) {
        nuclei += atoms.nuclei(r).size();
        own += atoms.atoms(r).size();
    }
    return {{"tag", job_tag(fragment)},
            {"residues", fragment},
            {"body", fragment.size()},
            {"net_charge", fragment_net_charge(v, fragment)},
            {"multiplicity", job_multiplicity},
            {"atoms", nuclei},
            {"point_charges", static_cast<std::size_t>(v.natom) - own}};
}

json fragments_of(const variables& v, const residue_atoms& atoms) {
    json list = json::array();
    const auto add = [&](std::span<const std::int32_t> fragment) { list.push_back(fragment_of(v, atoms, fragment)); };
    for_each_monomer(v, [&](std::int32_t i) { add(std::array{i}); });
    for_each_pair(v, [&](std::int32_t i, std::int32_t j) { add(std::array{i, j}); });
    for_each_triple(v, [&](std::int32_t i, std::int32_t j, std::int32_t k) { add(std::array{i, j, k}); });
    return list;
}

json pairs_of(const variables& v) {
    json list = json::array();
    for (const measured_pair& p : v.pair_distance)
        list.push_back({{"residues", {p.i, p.j}},
                        {"distance", p.closest ? number(*p.closest) : json(nullptr)},
                        {"selected", v.conn(p.i, p.j)}});
    return list;
}

// JSON with every string escaped and in ASCII (bytes that are not UTF-8,
// such as those of a name in the structure file, become U+FFFD).
std::string compact(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

// One member of the document a line, and one element a line of a member
// that lists records (the settings, the residues, the fragments, the pairs):
// as small as a compact dump, and readable line by line.
std::string rendered(const json& document) {
    std::string out = "{";
    const char* between = "\n  ";
    for (const auto& member : document.items()) {
        out.append(between).append(compact(member.key())).append(": ");
        between = ",\n  ";
        const json& value = member.value();
        const bool records = value.is_structured() && !value.empty() && value.begin()->is_structured();
        if (!records) {
            out += compact(value);
            continue;
        }
        const bool object = value.is_object();
        out += object ? "{" : "[";
        const char* inner = "\n    ";
        for (const auto& element : value.items()) {
            out += inner;
            inner = ",\n    ";
            if (object) out.append(compact(element.key())).append(": ");
            out += compact(element.value());
        }
        out += object ? "\n  }" : "\n  ]";
    }
    return out + "\n}\n";
}

}  // namespace

std::string plan_document(const variables& v, const residue_atoms& atoms) {
    json residues = json::array();
    for (std::int32_t r = 1; r <= v.nres; ++r) residues.push_back(residue_of(v, atoms, r));
    const json document = {{"schema", "ionmbe-plan"},
                           {"schema_version", schema_version},
                           {"program", {{"name", "ionmbe"}, {"version", IONMBE_VERSION}}},
                           {"fingerprint", v.fingerprint},
                           {"inputs", v.inputs},
                           {"settings", settings_of(v)},
                           {"residues", std::move(residues)},
                           {"fragments", fragments_of(v, atoms)},
                           {"pairs", pairs_of(v)}};
    return rendered(document);
}

// A plan.json that already holds the document (a second run's, on the same
// inputs) is left as it is.
void write_plan(const variables& v, const residue_atoms& atoms) {
    const std::string document = plan_document(v, atoms);
    if (!file_holds(plan_file, document)) replace_atomically(plan_file, document);
}

}  // namespace ionmbe
