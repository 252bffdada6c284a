// make_cluster: deterministic benchmark clusters for ionmbe.
//
//   make_cluster --residues R --atoms N [--seed S] [--dir D]
//       writes D/ionic_min.pdb, D/ionic.prmtop and D/ionic.inpcrd and prints
//       one line "residues R atoms N pairs P triples T closest MIN MEDIAN MAX"
//       (the selection the cluster should produce, and the closest approach
//       of neighbouring residues)
//   make_cluster --logs [--seed S] [--dir D] [--log-bytes B]
//       writes a synthetic job output D/TAG.log (about B bytes, default
//       100000) for every line "g09 TAG.gjf" of D/filename.dat
//
// The residues are compact blobs of atoms on a jittered face-centred cubic
// packing, so that neighbours come within 2 to 3 of each other, every
// residue has up to twelve neighbours within 6.0, and many triples meet the
// triple rule. Residue numbers are assigned in random order, as in a
// snapshot of a liquid. Everything follows from the seed alone: the random
// numbers come from a fixed generator with a fixed conversion to doubles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same on every platform.
struct rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct vec3 {
    double x, y, z;
};

struct atom {
    vec3 r;
    double q;          // elementary charges
    std::string name;  // four characters, element in the second
    int res;           // 1-based residue number
};

struct options {
    std::uint64_t seed = 1;
    int residues = 0;
    int atoms = 0;
    std::string dir = ".";
    bool logs = false;
    long log_bytes = 100000;
};

[[noreturn]] void die(const std::string& what) {
    std::cerr << "make_cluster: " << what << '\n';
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    for (int a = 1; a < argc; ++a) {
        std::string k = argv[a];
        auto value = [&]() -> std::string {
            if (a + 1 >= argc) die("missing value after " + k);
            return argv[++a];
        };
        if (k == "--seed") o.seed = std::stoull(value());
        else if (k == "--residues") o.residues = std::stoi(value());
        else if (k == "--atoms") o.atoms = std::stoi(value());
        else if (k == "--dir") o.dir = value();
        else if (k == "--log-bytes") o.log_bytes = std::stol(value());
        else if (k == "--logs") o.logs = true;
        else die("unknown option " + k);
    }
    return o;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (!f) die("cannot write " + path);
}

// Coordinates as the coordinate file holds them (seven decimals), so that the
// selection counted here is the one ionmbe sees.
double as_written(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.7f", x);
    return std::strtod(b, nullptr);
}

double distance(const vec3& a, const vec3& b) {
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Points in a ball of the given radius, at least `sep` apart.
std::vector<vec3> blob(rng& g, int n, double radius, double sep) {
    std::vector<vec3> p;
    for (int tries = 0; static_cast<int>(p.size()) < n; ++tries) {
        if (tries > 200000) {
            sep *= 0.9;
            tries = 0;
        }
        vec3 c{g.uniform(-radius, radius), g.uniform(-radius, radius), g.uniform(-radius, radius)};
        if (c.x * c.x + c.y * c.y + c.z * c.z > radius * radius) continue;
        bool ok = std::all_of(p.begin(), p.end(), [&](const vec3& q) { return distance(c, q) >= sep; });
        if (ok) p.push_back(c);
    }
    return p;
}

struct cluster {
    std::vector<atom> atoms;
    std::vector<std::string> resname;  // index residue - 1
};

cluster build(const options& o) {
    if (o.residues < 1 || o.atoms < o.residues) die("need 1 <= residues <= atoms");
    rng g{o.seed * 0x2545f4914f6cdd1dull + 1};
    const int per = o.atoms / o.residues, extra = o.atoms % o.residues;
    const int largest = per + (extra ? 1 : 0);
    // About 7 cubic units per atom inside a residue, atoms at least 1.1 apart.
    const double radius = std::cbrt(3.0 * largest * 7.0 / (4.0 * std::numbers::pi));
    const double gap = 1.6;  // nominal closest approach of touching residues
    const double dnn = 2.0 * radius + gap;
    const double half = dnn / std::sqrt(2.0);  // half the cubic cell edge

    // Face-centred cubic sites nearest the origin form a roughly round cluster.
    int span = 1;
    while ((2 * span + 1) * (2 * span + 1) * (2 * span + 1) / 2 < 2 * o.residues) ++span;
    std::vector<std::array<int, 3>> sites;
    for (int x = -span; x <= span; ++x)
        for (int y = -span; y <= span; ++y)
            for (int z = -span; z <= span; ++z)
                if ((x + y + z) % 2 == 0) sites.push_back({x, y, z});
    std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
        return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    });
    sites.resize(static_cast<std::size_t>(o.residues));
    for (std::size_t s = sites.size(); s > 1; --s) std::swap(sites[s - 1], sites[g.below(s)]);

    static const char* const names[] = {"POS", "NEG", "WAT"};
    static const char elements[] = {'C', 'H', 'H', 'N', 'O', 'H', 'C', 'H'};
    cluster c;
    for (int r = 1; r <= o.residues; ++r) {
        const auto& s = sites[static_cast<std::size_t>(r - 1)];
        vec3 centre{s[0] * half + g.uniform(-0.3, 0.3), s[1] * half + g.uniform(-0.3, 0.3),
                    s[2] * half + g.uniform(-0.3, 0.3)};
        const int n = per + (r <= extra ? 1 : 0);
        std::string name = names[g.below(5) % 3];  // POS and NEG twice as common as WAT
        c.resname.push_back(name);
        const double net = name == "POS" ? 1.0 : name == "NEG" ? -1.0 : 0.0;
        std::vector<double> q(static_cast<std::size_t>(n));
        double sum = 0;
        for (auto& x : q) sum += (x = g.uniform(-0.8, 0.8));
        for (auto& x : q) x += (net - sum) / n;
        auto points = blob(g, n, radius, 1.1);
        for (int a = 0; a < n; ++a) {
            const vec3& p = points[static_cast<std::size_t>(a)];
            char an[8];
            std::snprintf(an, sizeof an, " %c%-2d", elements[a % 8], (a + 1) % 100);
            c.atoms.push_back({{as_written(centre.x + p.x), as_written(centre.y + p.y), as_written(centre.z + p.z)},
                               q[static_cast<std::size_t>(a)],
                               std::string(an, 4),
                               r});
        }
    }
    return c;
}

// Closest approach of every pair of residues whose centres could be within
// 6.0; the rest are farther than any cut-off.
struct selection {
    long pairs = 0, triples = 0;
    std::vector<double> neighbour_closest;  // closest approach of each residue to its nearest neighbour
};

selection count_selection(const cluster& c, int nres) {
    std::vector<std::vector<vec3>> members(static_cast<std::size_t>(nres));
    for (const auto& a : c.atoms) members[static_cast<std::size_t>(a.res - 1)].push_back(a.r);
    auto n = static_cast<std::size_t>(nres);
    std::vector<double> closest(n * n, 1e300);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            double d = 1e300;
            for (const auto& a : members[i])
                for (const auto& b : members[j]) d = std::min(d, distance(a, b));
            closest[i * n + j] = closest[j * n + i] = d;
        }
    selection s;
    for (std::size_t i = 0; i < n; ++i) {
        double m = 1e300;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) m = std::min(m, closest[i * n + j]);
        s.neighbour_closest.push_back(m);
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!(closest[i * n + j] <= 6.0)) continue;
            ++s.pairs;
            for (std::size_t k = j + 1; k < n; ++k)
                if (closest[i * n + k] <= 4.0 && closest[j * n + k] <= 4.0) ++s.triples;
        }
    }
    std::sort(s.neighbour_closest.begin(), s.neighbour_closest.end());
    return s;
}

// Fortran E16.8: blank or sign, "0.", eight digits, exponent.
std::string e16_8(double v) {
    char b[40];
    if (v == 0.0) return "  0.00000000E+00";
    std::snprintf(b, sizeof b, "%.7E", std::fabs(v));  // d.dddddddE+xx
    std::string m = std::string(1, b[0]) + std::string(b + 2, 7);
    int e = std::atoi(b + 10) + 1;
    std::snprintf(b, sizeof b, "%s0.%sE%c%02d", v < 0 ? "-" : " ", m.c_str(), e < 0 ? '-' : '+', std::abs(e));
    std::string s = b;
    return std::string(16 - s.size(), ' ') + s;
}

void write_inputs(const options& o, const cluster& c) {
    std::string pdb;
    char line[128];
    for (std::size_t a = 0; a < c.atoms.size(); ++a) {
        const atom& t = c.atoms[a];
        std::snprintf(line, sizeof line, "ATOM  %5zu %4s %3s X%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2c\n",
                      (a + 1) % 100000, t.name.c_str(), c.resname[static_cast<std::size_t>(t.res - 1)].c_str(), t.res,
                      t.r.x, t.r.y, t.r.z, t.name[1]);
        pdb += line;
    }
    pdb += "END\n";
    write_file(o.dir + "/ionic_min.pdb", pdb);

    const auto natom = static_cast<int>(c.atoms.size());
    std::string top =
        "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/26  00:00:00\n"
        "%FLAG TITLE\n%FORMAT(20a4)\nbenchmark cluster\n"
        "%FLAG POINTERS\n%FORMAT(10I8)\n";
    std::vector<int> pointers(31, 0);
    pointers[0] = natom;
    pointers[1] = 5;
    pointers[11] = o.residues;
    for (std::size_t p = 0; p < pointers.size(); ++p) {
        std::snprintf(line, sizeof line, "%8d", pointers[p]);
        top += line;
        if (p % 10 == 9 || p + 1 == pointers.size()) top += '\n';
    }
    top += "%FLAG ATOM_NAME\n%FORMAT(20a4)\n";
    for (int a = 0; a < natom; ++a) {
        top += c.atoms[static_cast<std::size_t>(a)].name;
        if (a % 20 == 19 || a + 1 == natom) top += '\n';
    }
    top += "%FLAG CHARGE\n%FORMAT(5E16.8)\n";
    for (int a = 0; a < natom; ++a) {
        top += e16_8(c.atoms[static_cast<std::size_t>(a)].q * 18.2223);
        if (a % 5 == 4 || a + 1 == natom) top += '\n';
    }
    top += "%FLAG RESIDUE_LABEL\n%FORMAT(20a4)\n";
    for (int r = 0; r < o.residues; ++r) {
        top += c.resname[static_cast<std::size_t>(r)] + " ";
        if (r % 20 == 19 || r + 1 == o.residues) top += '\n';
    }
    write_file(o.dir + "/ionic.prmtop", top);

    std::string crd = "benchmark cluster\n";
    std::snprintf(line, sizeof line, "%6d\n", natom);
    crd += line;
    int field = 0;
    for (const auto& t : c.atoms)
        for (double x : {t.r.x, t.r.y, t.r.z}) {
            std::snprintf(line, sizeof line, "%12.7f", x);
            crd += line;
            if (++field % 6 == 0) crd += '\n';
        }
    if (field % 6) crd += '\n';
    write_file(o.dir + "/ionic.inpcrd", crd);
}

std::uint64_t hash(const std::string& s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ull;
    return h;
}

// A Gaussian-like output: filler lines around one self-energy record and two
// SCF records (the last one counts), in the fixed columns the reader uses.
void write_logs(const options& o) {
    std::ifstream list(o.dir + "/filename.dat");
    if (!list) die("cannot read " + o.dir + "/filename.dat");
    std::string filler;
    rng g{o.seed};
    for (int n = 0; static_cast<long>(filler.size()) < o.log_bytes - 400; ++n) {
        char line[128];
        std::snprintf(line, sizeof line, " %5d %-2s %10.6f %10.6f %10.6f   Alpha  occ. eigenvalues -- %9.5f\n", n + 1,
                      n % 3 ? "H" : "C", g.uniform(-9, 9), g.uniform(-9, 9), g.uniform(-9, 9), g.uniform(-20, 1));
        filler += line;
    }
    const std::size_t third = filler.find('\n', filler.size() / 3) + 1;
    std::string cmd, job;
    long written = 0;
    while (list >> cmd >> job) {
        if (cmd != "g09" || job.size() < 5) die("unexpected line in filename.dat: " + cmd + " " + job);
        std::string tag = job.substr(0, job.size() - 4);
        const std::uint64_t h = hash(tag, o.seed);
        const double frags = static_cast<double>(std::count(tag.begin(), tag.end(), '-') + 1);
        const double scf = -76.0 * frags - static_cast<double>(h % 1000000) * 1e-7;
        const double self = -1.5 * frags - static_cast<double>((h >> 20) % 1000000) * 1e-8;
        char rec[3][160];
        std::snprintf(rec[0], sizeof rec[0], " Self energy of the charges = %20.10f a.u.\n", self);
        std::snprintf(rec[1], sizeof rec[1], " SCF Done:  E(RHF) = %19.10f     A.U. after   11 cycles\n", scf + 0.5);
        std::snprintf(rec[2], sizeof rec[2], " SCF Done:  E(RHF) = %19.10f     A.U. after   14 cycles\n", scf);
        std::string out = " Entering Gaussian System, Link 0=g09\n";
        out.append(filler, 0, third);
        out += rec[0];
        out += rec[1];
        out.append(filler, third, std::string::npos);
        out += rec[2];
        out += " Normal termination of Gaussian 09.\n";
        write_file(o.dir + "/" + tag + ".log", out);
        written += static_cast<long>(out.size());
    }
    std::cout << "logs bytes " << written << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    if (o.logs) {
        write_logs(o);
        return 0;
    }
    cluster c = build(o);
    write_inputs(o, c);
    selection s = count_selection(c, o.residues);
    const auto& nc = s.neighbour_closest;
    std::printf("residues %d atoms %zu pairs %ld triples %ld closest %.2f %.2f %.2f\n", o.residues, c.atoms.size(),
                s.pairs, s.triples, nc.front(), nc[nc.size() / 2], nc.back());
    return 0;
}
