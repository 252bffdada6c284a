// Settings reader: the selection distances and the triple rule from the
// optional ionmbe.cfg. Its grammar, line by line:
//
//   pair_cutoff = X        X, Y, Z: decimal numbers (digits, optionally a
//   triple_cutoff = Y      point and digits) of angstrom, 0 < Y <= X <= 99,
//   triple_rule = R        0 < Z <= 99
//   max_body = N           R: numbered or any; N: 3 or 4
//   quad_cutoff = Z
//   # a comment            a line whose first non-blank character is #
//                          a blank line
//
// Blanks (spaces, tabs) around the name, the = and the value are free; a
// comment takes a line of its own. Each setting may be given once; one not
// given keeps its default (6.0, 4.0, numbered, 3, 3.0). quad_cutoff is read
// whatever max_body is; only max_body = 4 uses it.
#include <algorithm>
#include <optional>
#include <string>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"
#include "textio/read.hpp"

namespace ionmbe {

namespace {

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A distance setting: its value, its text as written and the line that gave
// it (0 for the default).
struct distance {
    const char* name;
    std::string_view default_text;
    double value;
    std::string_view text;
    long line = 0;

    std::string origin() const { return line > 0 ? diagnostic("line ", line) : std::string("the default"); }
};

struct parser {
    std::string_view file;
    distance pair{"pair_cutoff", pair_cutoff_text, pair_cutoff, pair_cutoff_text};
    distance triple{"triple_cutoff", triple_cutoff_text, triple_cutoff, triple_cutoff_text};
    distance quad{"quad_cutoff", quad_cutoff_text, quad_cutoff, quad_cutoff_text};
    triple_rule rule = triple_rule::numbered;
    long rule_line = 0;
    std::int32_t max_body = default_max_body;
    long max_body_line = 0;

    [[noreturn]] void fail(long line, std::string_view name, std::string_view expected, std::string_view found) const {
        const bool comment = found.find('#') != std::string_view::npos;
        throw failure(where(file, line), name, name.empty() ? "" : ": ", "expected ", expected, ", found '", found, "'",
                      comment ? " (a comment takes a line of its own)" : "");
    }

    void once(long line, std::string_view name, long given) const {
        if (given > 0)
            throw failure(where(file, line), name, ": expected each setting once, found it again (first on line ",
                          given, ")");
    }

    void set(distance& d, long line, std::string_view value) {
        once(line, d.name, d.line);
        const std::optional<double> x = decimal_number(value);
        if (!x || !(*x > 0.0 && *x <= 99.0))
            fail(line, d.name,
                 diagnostic("a decimal number of angstrom above 0 and at most 99, such as ", d.default_text), value);
        d.value = *x;
        d.text = value;
        d.line = line;
    }

    void set_rule(long line, std::string_view value) {
        once(line, "triple_rule", rule_line);
        if (value == "numbered") rule = triple_rule::numbered;
        else if (value == "any") rule = triple_rule::any;
        else fail(line, "triple_rule", "numbered or any", value);
        rule_line = line;
    }

    void set_max_body(long line, std::string_view value) {
        once(line, "max_body", max_body_line);
        const int order = value.size() == 1 ? value[0] - '0' : 0;
        if (order != 3 && order != 4) fail(line, "max_body", "3 or 4", value);
        max_body = order;
        max_body_line = line;
    }

    void line(long number, std::string_view rec) {
        const std::string_view text = trimmed(rec);
        if (text.empty() || text.front() == '#') return;
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            fail(number, "", "a setting such as 'pair_cutoff = 6.0', a comment line starting with # or a blank line",
                 text);
        const std::string_view name = trimmed(text.substr(0, eq));
        const std::string_view value = trimmed(text.substr(eq + 1));
        if (name == pair.name) set(pair, number, value);
        else if (name == triple.name) set(triple, number, value);
        else if (name == "triple_rule") set_rule(number, value);
        else if (name == "max_body") set_max_body(number, value);
        else if (name == quad.name) set(quad, number, value);
        else
            fail(number, "",
                 "the name pair_cutoff, triple_cutoff, triple_rule, max_body or quad_cutoff before the =", name);
    }

    // Only once every line is read: either distance may come first, and a
    // default takes part too. The later of the two lines is named.
    void check_order() const {
        if (triple.value <= pair.value) return;
        if (triple.line >= pair.line)
            fail(triple.line, triple.name, diagnostic("at most pair_cutoff, ", pair.text, " (", pair.origin(), ")"),
                 triple.text);
        fail(pair.line, pair.name, diagnostic("at least triple_cutoff, ", triple.text, " (", triple.origin(), ")"),
             pair.text);
    }
};

}  // namespace

selection_settings parse_settings(std::string_view name, std::string_view bytes) {
    parser p{name};
    long number = 0;
    for (std::string_view rec : records_of(bytes)) p.line(++number, rec);
    p.check_order();
    selection_settings s{p.pair.value, p.triple.value, p.rule, p.max_body, p.quad.value, {}};
    for (const auto& [setting, line] : {std::pair{p.pair.name, p.pair.line}, std::pair{p.triple.name, p.triple.line},
                                        std::pair{"triple_rule", p.rule_line}, std::pair{"max_body", p.max_body_line},
                                        std::pair{p.quad.name, p.quad.line}})
        if (line > 0) s.lines.emplace(setting, line);
    return s;
}

void read_settings(variables& v, inputs_read& read) {
    selection_settings s;
    const std::optional<std::string> bytes = read_optional_file(settings_file);
    if (bytes) {
        s = parse_settings(settings_file, *bytes);
        read.add(settings_file, *bytes);
    }
    v.cut2 = s.cut2;
    v.cut3 = s.cut3;
    v.rule3 = s.rule3;
    v.max_body = s.max_body;
    v.cut4 = s.cut4;
    v.setting_line = std::move(s.lines);
}

}  // namespace ionmbe
