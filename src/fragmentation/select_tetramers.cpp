// Tetramer selection, with max_body = 4: four residues are a tetramer when
// the graph on them whose edges are their pairs in contact within cut4
// (inclusive, nuclei only, as for the pairs) is connected: a chain, a star,
// or more. The rule does not depend on the numbering.
//
// Every connected set of four is grown once from its lowest-numbered
// residue, through contacts, by the enumeration of connected subgraphs of
// Wernicke's ESU: the cost follows the tetramers found, not the C(n, 4) sets
// of four.
//
// The increment of a tetramer needs the energies of all its pairs and
// triples; those that the pair and triple rules did not take are taken here.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "fragmentation/steps.hpp"
#include "state/failure.hpp"

namespace ionmbe {

namespace {

using tetramer = std::array<std::int32_t, 4>;

// A set of residue indices 0 to 255, one bit each.
class residue_set {
public:
    void insert(std::int32_t r) { word(r) |= bit(r); }
    void erase(std::int32_t r) { word(r) &= ~bit(r); }
    bool empty() const {
        return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
    }
    // The lowest member of a set that is not empty.
    std::int32_t lowest() const {
        std::size_t n = 0;
        while (words_[n] == 0) ++n;
        return static_cast<std::int32_t>(n * 64 + static_cast<std::size_t>(std::countr_zero(words_[n])));
    }
    residue_set operator|(const residue_set& other) const {
        residue_set s;
        for (std::size_t n = 0; n < words_.size(); ++n) s.words_[n] = words_[n] | other.words_[n];
        return s;
    }
    // The members of this set that are in `in` and not in `out`.
    residue_set within_but_not(const residue_set& in, const residue_set& out) const {
        residue_set s;
        for (std::size_t n = 0; n < words_.size(); ++n) s.words_[n] = words_[n] & in.words_[n] & ~out.words_[n];
        return s;
    }

private:
    static std::uint64_t bit(std::int32_t r) { return std::uint64_t{1} << (static_cast<std::uint32_t>(r) % 64); }
    std::uint64_t& word(std::int32_t r) { return words_[static_cast<std::size_t>(r) / 64]; }
    std::array<std::uint64_t, 4> words_{};
};

static_assert(max_triple_residues < 256, "residue_set holds the indices of the four-body tables");

// The connected sets of four residues whose lowest residue is `root`: a set
// grows by one residue of `extension` at a time, and each residue it takes
// brings into the extension its own contacts above the root that neither
// touch nor belong to the set so far.
class grower {
public:
    grower(const std::vector<residue_set>& touching, std::vector<tetramer>& found)
        : touching_(touching), found_(found) {}

    void grow_from(std::int32_t root, std::int32_t nres) {
        above_root_ = residue_set{};
        for (std::int32_t r = root + 1; r <= nres; ++r) above_root_.insert(r);
        members_[0] = root;
        residue_set closed = touching_[static_cast<std::size_t>(root)];
        closed.insert(root);
        grow(1, closed, touching_[static_cast<std::size_t>(root)].within_but_not(above_root_, residue_set{}));
    }

private:
    // `closed`: the members so far and every residue that touches one.
    void grow(std::size_t size, const residue_set& closed, residue_set extension) {
        if (size == members_.size()) {
            tetramer t = members_;
            std::sort(t.begin(), t.end());
            found_.push_back(t);
            return;
        }
        while (!extension.empty()) {
            const std::int32_t next = extension.lowest();
            extension.erase(next);
            members_[size] = next;
            const residue_set& contacts = touching_[static_cast<std::size_t>(next)];
            grow(size + 1, closed | contacts, extension | contacts.within_but_not(above_root_, closed));
        }
    }

    const std::vector<residue_set>& touching_;
    std::vector<tetramer>& found_;
    residue_set above_root_;
    tetramer members_{};
};

// touching[a] holds every residue b != a in contact with a within cut4.
// Within cut2 or less, only the selected pairs can be in contact.
std::vector<residue_set> contact_graph(const variables& v, const residue_contacts& contacts) {
    std::vector<residue_set> touching(static_cast<std::size_t>(v.nres) + 1);
    const bool only_pairs = v.cut4 <= v.cut2;
    for (std::int32_t a = 1; a < v.nres; ++a)
        for (std::int32_t b = a + 1; b <= v.nres; ++b)
            if ((!only_pairs || v.conn(a, b)) && contacts.within(a, b, v.cut4)) {
                touching[static_cast<std::size_t>(a)].insert(b);
                touching[static_cast<std::size_t>(b)].insert(a);
            }
    return touching;
}

// Sorts `fragments`, leaves each once and calls f with each.
template <class Fragment, class F>
void each_once(std::vector<Fragment>& fragments, F f) {
    std::sort(fragments.begin(), fragments.end());
    fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
    for (const Fragment& fragment : fragments) f(fragment);
}

// The pairs and triples of the tetramers that conn and conn3 lack, taken.
void take_sub_fragments(variables& v, const fragment_action& selected) {
    std::vector<std::array<std::int32_t, 2>> pairs;
    std::vector<std::array<std::int32_t, 3>> triples;
    for (const auto& [i, j, k, l] : v.conn4) {
        for (const auto& [a, b] : {std::array{i, j}, {i, k}, {i, l}, {j, k}, {j, l}, {k, l}})
            if (!v.conn(a, b)) pairs.push_back({a, b});
        for (const auto& [a, b, c] : {std::array{i, j, k}, {i, j, l}, {i, k, l}, {j, k, l}})
            if (!v.conn3(a, b, c)) triples.push_back({a, b, c});
    }
    each_once(pairs, [&](const auto& p) {
        v.conn.set(p[0], p[1], true);
        selected(p);
    });
    each_once(triples, [&](const auto& t) {
        v.conn3.set(t[0], t[1], t[2], true);
        selected(t);
    });
}

}  // namespace

void select_tetramers(variables& v, const residue_contacts& contacts, const fragment_action& selected) {
    v.conn4.clear();
    if (v.max_body < 4 || v.nres < 4) return;
    if (v.nres > max_triple_residues)
        throw failure("tetramer selection: ", v.nres, " residues, more than the ", max_triple_residues,
                      " the four-body tables hold");

    const std::vector<residue_set> touching = contact_graph(v, contacts);
    grower sets(touching, v.conn4);
    for (std::int32_t root = 1; root <= v.nres - 3; ++root) sets.grow_from(root, v.nres);
    std::sort(v.conn4.begin(), v.conn4.end());

    take_sub_fragments(v, selected);
    for (const tetramer& t : v.conn4) selected(t);
}

}  // namespace ionmbe
