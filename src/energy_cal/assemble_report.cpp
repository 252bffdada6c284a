#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "energy_cal/steps.hpp"
#include "state/fragments.hpp"
#include "state/residue_atoms.hpp"
#include "textio/output_file.hpp"
#include "textio/write.hpp"

namespace ionmbe {

namespace {

// kcal/mol per hartree, taken in single precision.
constexpr double energy_conversion = static_cast<double>(627.51f);

void monomer_records(const variables& v, std::string& report) {
    static const layout form = layout::parse("(A3,I4,1X,A16,F16.8,A15,F16.8,1X,F16.8)");
    for_each_monomer(v, [&](int i) {
        put_record(report, form,
                   {"H2O", i, "      QM energy=", v.efragment(i), ",charge energy=", v.efragment_chg(i),
                    v.efragment(i) - v.efragment_chg(i)});
    });
}

// From here on efragment, energy2, energy3 and energy4 hold the corrected
// energies E1, E2, E3 and E4. Only the entries the sums read are corrected; all others
// are 0.0 minus 0.0 anyway.
void correct_tables(variables& v) {
    for_each_monomer(v, [&](int i) { v.efragment(i) = v.efragment(i) - v.efragment_chg(i); });
    for_each_pair(v, [&](int i, int j) { v.energy2(i, j) = v.energy2(i, j) - v.energy_chg2(i, j); });
    for_each_triple(v, [&](int i, int j, int k) {
        const double e3 = v.energy3(i, j, k) - v.energy_chg3(i, j, k);
        v.energy3.at(i, j, k) = e3;
    });
    for_each_tetramer(v, [&](int i, int j, int k, int l) {
        const double e4 = v.energy4(i, j, k, l) - v.energy_chg4(i, j, k, l);
        v.energy4.at(i, j, k, l) = e4;
    });
}

void two_body(variables& v, std::string& report) {
    static const layout form = layout::parse("(A3,1X,2I4,A20,4F16.10)");
    v.energy2body = 0.0;
    for_each_pair(v, [&](int i, int j) {
        const double e1i = v.efragment(i), e1j = v.efragment(j), e2 = v.energy2(i, j);
        const double de2 = (e2 - e1j) - e1i;
        put_record(report, form, {"ion", i, j, "two body interaction", de2, e2, e1i, e1j});
        v.energy2body = ((v.energy2body - e1j) - e1i) + e2;
    });
}

void three_body(variables& v, std::string& report) {
    static const layout form = layout::parse("(A11,1X,3I4,A22,F16.10)");
    v.energy3body = 0.0;
    for_each_triple(v, [&](int i, int j, int k) {
        const double e1i = v.efragment(i), e1j = v.efragment(j), e1k = v.efragment(k);
        const double e2ij = v.energy2(i, j), e2ik = v.energy2(i, k), e2jk = v.energy2(j, k);
        const double e3 = v.energy3(i, j, k);
        const double de3 = (((((e1k + e1j) - e2jk) + e1i) - e2ij) + e3) - e2ik;
        put_record(report, form, {"        ion", i, j, k, "three body interaction", de3});
        // The seven terms one by one, not de3 as one number.
        v.energy3body = ((((((v.energy3body + e1k) + e1j) - e2jk) + e1i) - e2ij) + e3) - e2ik;
    });
}

// The four-body increment by inclusion and exclusion over the tetramer's
// sub-fragments: dE4 = E4 - the four E3 + the six E2 - the four E1, added in
// this order, each kind in lexicographic order; the sum takes each dE4 as
// one number.
void four_body(variables& v, std::string& report) {
    static const layout form = layout::parse("(A19,1X,4I4,A21,F16.10)");
    v.energy4body = 0.0;
    for_each_tetramer(v, [&](int i, int j, int k, int l) {
        double de4 = v.energy4(i, j, k, l);
        for (const auto& [a, b, c] : {std::array{i, j, k}, {i, j, l}, {i, k, l}, {j, k, l}})
            de4 = de4 - v.energy3(a, b, c);
        for (const auto& [a, b] : {std::array{i, j}, {i, k}, {i, l}, {j, k}, {j, l}, {k, l}})
            de4 = de4 + v.energy2(a, b);
        for (int a : {i, j, k, l}) de4 = de4 - v.efragment(a);
        put_record(report, form, {"                ion", i, j, k, l, "four body interaction", de4});
        v.energy4body = v.energy4body + de4;
    });
}

// Coulomb energy (kcal/mol) of the residue pairs that were not computed as
// pairs; a selected pair's electrostatics are in its two-body term.
//
// The terms are added one at a time in the order of the loops, into a local
// sum that is stored in ele at the end (the distances are not kept: nothing
// reads them). Only the terms of one atom against
// every atom of the other residue are computed ahead of their additions,
// which changes no value and no addition, and lets the divisions and square
// roots overlap instead of waiting on the sum.
void double_counting(variables& v, const residue_atoms& atoms) {
    v.ele = 0.0;
    std::vector<std::vector<double>> q(static_cast<std::size_t>(std::max(v.nres, 0)) + 1);
    for (int r = 1; r <= v.nres; ++r)
        for (std::int32_t m : atoms.atoms(r)) q[static_cast<std::size_t>(r)].push_back(v.charge(m));
    std::vector<double> term;
    double ele = 0.0;
    for (int i = 1; i <= v.nres - 1; ++i)
        for (int j = i + 1; j <= v.nres; ++j) {
            if (v.conn(i, j)) continue;
            const std::span<const point> ci = atoms.coords(i), cj = atoms.coords(j);
            const std::vector<double>&qi = q[static_cast<std::size_t>(i)], &qj = q[static_cast<std::size_t>(j)];
            term.resize(cj.size());
            for (std::size_t k = 0; k < ci.size(); ++k) {
                const point p = ci[k];
                const double qk = qi[k];
                for (std::size_t l = 0; l < cj.size(); ++l) {
                    const double dx = p[0] - cj[l][0];
                    const double dy = p[1] - cj[l][1];
                    const double dz = p[2] - cj[l][2];
                    const double dist2 = (dx * dx + dy * dy) + dz * dz;
                    term[l] = (qk * qj[l]) / std::sqrt(dist2);
                }
                for (double t : term) ele = t + ele;
            }
        }
    v.ele = ele;
}

}  // namespace

// The many-body energy, rendered as one report and appended to out.data in
// one write, so that the file holds either the whole report or none of it.
void assemble_report(variables& v, const residue_atoms& atoms) {
    std::string report;
    monomer_records(v, report);
    correct_tables(v);
    two_body(v, report);
    three_body(v, report);
    const bool four = v.max_body >= 4;
    if (four) four_body(v, report);

    v.etotal = 0.0;
    for_each_monomer(v, [&](int i) { v.etotal = v.etotal + v.efragment(i); });
    put_free_record(report, {"QM one body energy:", v.etotal});

    double total = (v.etotal + v.energy2body) + v.energy3body;
    if (four) total = total + v.energy4body;
    double_counting(v, atoms);
    const double d = v.nres >= 2 ? v.ele / energy_conversion : 0.0;
    v.etotal = total - d;
    put_free_record(report, {"The double counting ele (au):", d});
    put_free_record(report, {"The two body QM interaction (au):", v.energy2body});
    put_free_record(report, {"The three body QM interaction (au):", v.energy3body});
    if (four) put_free_record(report, {"The four body QM interaction (au):", v.energy4body});
    put_free_record(report, {"The QM energy of the QM zone (au):", v.etotal});

    output_file out("out.data", output_file::mode::append);
    out.write(report);
    out.close();
}

}  // namespace ionmbe
