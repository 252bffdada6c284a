// bench_driver: measures ionmbe on generated clusters against the cost of the
// bytes it moves. Run through bench/run; see docs/development.md.
//
//   bench_driver --ionmbe BIN --make-cluster BIN [--harness BIN] [--dir ROOT]
//                [--sizes R:N,R:N,...] [--seed S] [--repeat K] [--keep]
//
// For each size, in a fresh directory ROOT/R_N:
//   1. make_cluster writes the three inputs;
//   2. run 1 of ionmbe (stage 1, then the job list; it stops at the first
//      missing output), timed, with its peak resident memory;
//   3. the limit for run 1: the same bytes written from memory into as many
//      new files, with the same names, in ROOT/R_N.raw;
//   4. make_cluster writes a job output for every line of filename.dat;
//   5. run 2 of ionmbe (stage 1 again, then every output read), timed;
//   6. the limit for run 2: the same files overwritten from memory, plus a
//      read of every output in large reads; and, as a stricter reference,
//      the same files written over in place and cut to length (as ionmbe
//      replaces its files), plus the same read;
//   7. the harness (optional) times the output scan alone, the pair and
//      triple selection alone, and the input fingerprint against the
//      reading of the inputs, in-process.
// Every timed section starts after sync(), so that no earlier dirty data is
// written back during it. With --repeat K each time is the best of K.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct options {
    std::string self, ionmbe, make_cluster, harness, root;
    std::vector<std::pair<int, int>> sizes{{60, 1000}, {200, 3200}};
    std::string seed = "1";
    int repeat = 3;
    bool keep = false;
};

[[noreturn]] void die(const std::string& what) {
    std::cerr << "bench: " << what << '\n';
    std::exit(2);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct child_result {
    int status = 0;
    double seconds = 0;
    long maxrss_kib = 0;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs argv in `dir` with stdout and stderr captured; the time is the wall
// time from fork to reaping, the memory the child's own peak.
child_result run(const std::vector<std::string>& argv, const fs::path& dir) {
    const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    child_result r;
    const double t0 = now();
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) die("wait4 failed");
    r.seconds = now() - t0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.maxrss_kib = ru.ru_maxrss;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// The files of one kind in a directory, by name; `bytes` holds their
// contents only when loaded.
struct file_set {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    long long total = 0;
};

file_set list(const fs::path& dir, bool (*wanted)(const std::string&), bool contents) {
    file_set s;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && wanted(e.path().filename().string())) s.names.push_back(e.path().filename());
    std::sort(s.names.begin(), s.names.end());
    for (const auto& n : s.names) {
        s.total += static_cast<long long>(fs::file_size(dir / n));
        if (contents) s.bytes.push_back(slurp(dir / n));
    }
    return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool is_job_file(const std::string& n) { return ends_with(n, ".gjf") || n == "filename.dat"; }
bool is_output(const std::string& n) { return ends_with(n, ".log"); }

// The limit of a run's writes: every buffer written whole into its file,
// every write and close checked.
// With `in_place` an existing file is written over from its start and cut
// to its new length afterwards instead of being truncated first.
double raw_write(const file_set& s, const fs::path& dir, bool in_place = false) {
    const double t0 = now();
    for (std::size_t f = 0; f < s.names.size(); ++f) {
        const std::string path = (dir / s.names[f]).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (in_place ? 0 : O_TRUNC), 0644);
        if (fd < 0) die("cannot create " + path);
        const char* p = s.bytes[f].data();
        std::size_t left = s.bytes[f].size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n <= 0) die("cannot write " + path);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (in_place && ::ftruncate(fd, static_cast<off_t>(s.bytes[f].size())) != 0) die("cannot cut " + path);
        if (::close(fd) != 0) die("cannot close " + path);
    }
    return now() - t0;
}

// The limit of a run's reads: every output read whole in 1 MiB reads.
double raw_read(const file_set& s, const fs::path& dir) {
    std::vector<char> buf(1 << 20);
    long long seen = 0;
    const double t0 = now();
    for (const auto& n : s.names) {
        const std::string path = (dir / n).string();
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) die("cannot open " + path);
        for (ssize_t got; (got = ::read(fd, buf.data(), buf.size())) != 0;) {
            if (got < 0) die("cannot read " + path);
            seen += got;
        }
        ::close(fd);
    }
    const double t = now() - t0;
    if (seen != s.total) die("outputs changed while being read");
    return t;
}

template <class F>
double best_of(int k, F f) {
    double best = 1e300;
    for (int r = 0; r < k; ++r) {
        ::sync();
        best = std::min(best, f());
    }
    return best;
}

// "key value key value ..." as printed by make_cluster and the raw helper.
std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> m;
    std::istringstream in(line);
    for (std::string k, v; in >> k >> v;) m[k] = v;
    return m;
}

// The raw limits run in a child process of their own, so that the driver
// stays small: a child forked from a large process would report the
// parent's resident memory as its own peak.
//   --raw create SRC DST K   the job files of SRC written into new files in DST
//   --raw replace SRC DST K  the same, over the existing files of DST
//   --raw in-place SRC DST K the same, written over in place and cut to length
//   --raw read SRC - K       the outputs of SRC read
// Prints "seconds T" (the best of K).
int raw_main(const std::string& mode, const fs::path& src, const fs::path& dst, int repeat) {
    double t = 0;
    if (mode == "read") {
        file_set outputs = list(src, is_output, false);
        t = best_of(repeat, [&] { return raw_read(outputs, src); });
    } else {
        file_set jobs = list(src, is_job_file, true);
        t = best_of(repeat, [&] {
            if (mode == "create")
                for (const auto& n : jobs.names) fs::remove(dst / n);
            ::sync();
            return raw_write(jobs, dst, mode == "in-place");
        });
    }
    std::printf("seconds %.6f\n", t);
    return 0;
}

double raw(const options& o, const char* mode, const fs::path& src, const fs::path& dst) {
    auto r = run({o.self, "--raw", mode, src.string(), dst.string(), std::to_string(o.repeat)}, src);
    if (r.status != 0) die(std::string("raw ") + mode + " failed: " + r.err);
    return std::stod(fields(r.out).at("seconds"));
}

// The real time of one benchmark in Google Benchmark's CSV output
// (name,iterations,real_time,cpu_time,time_unit,...), in seconds.
double csv_seconds(const std::string& csv, const std::string& name) {
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        const std::string quoted = "\"" + name;
        if (line.rfind(quoted, 0) != 0 || (line[quoted.size()] != '"' && line[quoted.size()] != '/')) continue;
        std::vector<std::string> cell;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, ',');) cell.push_back(c);
        if (cell.size() < 5) break;
        const std::string& unit = cell[4];
        const double scale = unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1.0;
        return std::stod(cell[2]) * scale;
    }
    die("no timing of " + name + " from the harness");
}

struct figures {
    int nres = 0, natom = 0;
    long fragments = 0;
    double run1 = 0, raw1 = 0, run2 = 0, raw2w = 0, raw2r = 0, raw2i = 0;
    long long files1 = 0, bytes1 = 0, read2 = 0, logs = 0;
    long rss1 = 0, rss2 = 0;
    double scan = -1, select = -1, inputs = -1, fingerprint = -1;
};

long long input_bytes(const fs::path& dir) {
    long long n = 0;
    for (const char* f : {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"})
        n += static_cast<long long>(fs::file_size(dir / f));
    return n;
}

figures measure(const options& o, int nres, int natom) {
    figures f{};
    f.nres = nres;
    f.natom = natom;
    const fs::path dir = fs::path(o.root) / (std::to_string(nres) + "_" + std::to_string(natom));
    const fs::path raw_dir = dir.string() + ".raw";
    fs::remove_all(dir);
    fs::remove_all(raw_dir);
    fs::create_directories(dir);
    fs::create_directories(raw_dir);

    auto made = run({o.make_cluster, "--residues", std::to_string(nres), "--atoms", std::to_string(natom), "--seed",
                     o.seed, "--dir", dir.string()},
                    dir);
    if (made.status != 0) die("make_cluster failed: " + made.err);
    auto expect = fields(made.out);
    f.fragments = nres + std::stol(expect["pairs"]) + std::stol(expect["triples"]);

    // Run 1: a fresh directory, so every job file is created.
    child_result r1;
    f.run1 = 1e300;
    for (int k = 0; k < o.repeat; ++k) {
        for (const auto& e : fs::directory_iterator(dir))
            if (is_job_file(e.path().filename().string())) fs::remove(e.path());
        ::sync();
        r1 = run({o.ionmbe}, dir);
        f.run1 = std::min(f.run1, r1.seconds);
    }
    if (r1.status == 0 || r1.err.find("ion001.log") == std::string::npos)
        die("run 1 should stop at the missing ion001.log; it ended with status " + std::to_string(r1.status) + ": " +
            r1.err);
    f.rss1 = r1.maxrss_kib;
    const file_set jobs = list(dir, is_job_file, false);
    f.files1 = static_cast<long long>(jobs.names.size());
    f.bytes1 = jobs.total;
    if (f.files1 != 2 * f.fragments + 1)
        std::cerr << "bench: warning: " << f.files1 << " job files for " << f.fragments
                  << " fragments (expected 2 per fragment and the job list)\n";
    f.raw1 = raw(o, "create", dir, raw_dir);

    auto logs = run({o.make_cluster, "--logs", "--seed", o.seed, "--dir", dir.string()}, dir);
    if (logs.status != 0) die("make_cluster --logs failed: " + logs.err);
    f.logs = list(dir, is_output, false).total;
    f.read2 = f.logs + input_bytes(dir);

    // Run 2: every job file exists and is replaced; every output is read.
    child_result r2;
    f.run2 = best_of(o.repeat, [&] {
        fs::remove(dir / "out.data");
        ::sync();
        r2 = run({o.ionmbe}, dir);
        return r2.seconds;
    });
    if (r2.status != 0) die("run 2 failed with status " + std::to_string(r2.status) + ": " + r2.err);
    if (!fs::exists(dir / "out.data")) die("run 2 wrote no out.data");
    f.rss2 = r2.maxrss_kib;
    f.raw2w = raw(o, "replace", dir, raw_dir);
    f.raw2r = raw(o, "read", dir, "-");
    f.raw2i = raw(o, "in-place", dir, raw_dir);

    if (!o.harness.empty()) {
        auto h = run({o.harness, "--benchmark_format=csv"}, dir);
        if (h.status != 0) die("harness failed: " + h.err);
        f.scan = csv_seconds(h.out, "scan");
        f.select = csv_seconds(h.out, "select");
        f.inputs = csv_seconds(h.out, "inputs");
        f.fingerprint = csv_seconds(h.out, "fingerprint");
    }
    if (!o.keep) {
        fs::remove_all(dir);
        fs::remove_all(raw_dir);
    }
    return f;
}

void report(const std::vector<figures>& all) {
    auto row = [&](const char* label, auto cell) {
        std::printf("%-50s", label);
        for (const auto& f : all) std::printf(" %14s", cell(f).c_str());
        std::printf("\n");
    };
    auto fmt = [](const char* form, double v) {
        char b[64];
        std::snprintf(b, sizeof b, form, v);
        return std::string(b);
    };
    const double mib = 1024.0 * 1024.0;
    row("residues / atoms", [](const figures& f) { return std::to_string(f.nres) + " / " + std::to_string(f.natom); });
    row("fragments (monomers, pairs, triples)", [](const figures& f) { return std::to_string(f.fragments); });
    std::printf("run 1 (stage 1, job list, stop at ion001.log)\n");
    row("  wall time s", [&](const figures& f) { return fmt("%.3f", f.run1); });
    row("  files written", [](const figures& f) { return std::to_string(f.files1); });
    row("  MiB written", [&](const figures& f) { return fmt("%.1f", f.bytes1 / mib); });
    row("  raw write of the same files s", [&](const figures& f) { return fmt("%.3f", f.raw1); });
    row("  ratio to raw write", [&](const figures& f) { return fmt("%.2fx", f.run1 / f.raw1); });
    row("  time per MiB written ms", [&](const figures& f) { return fmt("%.2f", 1e3 * f.run1 / (f.bytes1 / mib)); });
    row("  peak RSS MiB", [&](const figures& f) { return fmt("%.1f", f.rss1 / 1024.0); });
    std::printf("run 2 (stage 1 again, every output read, report)\n");
    row("  wall time s", [&](const figures& f) { return fmt("%.3f", f.run2); });
    row("  MiB read", [&](const figures& f) { return fmt("%.1f", f.read2 / mib); });
    row("  raw write of job files + raw read of outputs s",
        [&](const figures& f) { return fmt("%.3f", f.raw2w + f.raw2r); });
    row("  ratio to raw write + read", [&](const figures& f) { return fmt("%.2fx", f.run2 / (f.raw2w + f.raw2r)); });
    row("  raw in-place rewrite + raw read s", [&](const figures& f) { return fmt("%.3f", f.raw2i + f.raw2r); });
    row("  ratio to raw in-place rewrite + read",
        [&](const figures& f) { return fmt("%.2fx", f.run2 / (f.raw2i + f.raw2r)); });
    row("  output scan MiB/s",
        [&](const figures& f) { return f.scan < 0 ? std::string("n/a") : fmt("%.0f", f.logs / mib / f.scan); });
    row("  raw read of outputs MiB/s", [&](const figures& f) { return fmt("%.0f", f.logs / mib / f.raw2r); });
    row("  peak RSS MiB", [&](const figures& f) { return fmt("%.1f", f.rss2 / 1024.0); });
    row("pair and triple selection s",
        [&](const figures& f) { return f.select < 0 ? std::string("n/a") : fmt("%.4f", f.select); });
    row("  share of run 1",
        [&](const figures& f) { return f.select < 0 ? std::string("n/a") : fmt("%.1f%%", 100 * f.select / f.run1); });
    row("input fingerprint s",
        [&](const figures& f) { return f.fingerprint < 0 ? std::string("n/a") : fmt("%.4f", f.fingerprint); });
    row("  share of reading the inputs", [&](const figures& f) {
        return f.fingerprint < 0 ? std::string("n/a") : fmt("%.1f%%", 100 * f.fingerprint / f.inputs);
    });
    row("  share of run 1", [&](const figures& f) {
        return f.fingerprint < 0 ? std::string("n/a") : fmt("%.1f%%", 100 * f.fingerprint / f.run1);
    });
}

options parse(int argc, char** argv) {
    options o;
    o.root = (fs::temp_directory_path() / "ionmbe-bench").string();
    for (int a = 1; a < argc; ++a) {
        std::string k = argv[a];
        auto value = [&]() -> std::string {
            if (a + 1 >= argc) die("missing value after " + k);
            return argv[++a];
        };
        if (k == "--ionmbe") o.ionmbe = value();
        else if (k == "--make-cluster") o.make_cluster = value();
        else if (k == "--harness") o.harness = value();
        else if (k == "--dir") o.root = value();
        else if (k == "--seed") o.seed = value();
        else if (k == "--repeat") o.repeat = std::max(1, std::stoi(value()));
        else if (k == "--keep") o.keep = true;
        else if (k == "--sizes") {
            o.sizes.clear();
            std::istringstream in(value());
            for (std::string s; std::getline(in, s, ',');) {
                auto colon = s.find(':');
                if (colon == std::string::npos) die("a size is RESIDUES:ATOMS, not " + s);
                o.sizes.emplace_back(std::stoi(s.substr(0, colon)), std::stoi(s.substr(colon + 1)));
            }
        } else die("unknown option " + k);
    }
    if (o.ionmbe.empty() || o.make_cluster.empty()) die("--ionmbe and --make-cluster are required");
    o.self = fs::read_symlink("/proc/self/exe").string();
    o.ionmbe = fs::absolute(o.ionmbe).string();
    o.make_cluster = fs::absolute(o.make_cluster).string();
    if (!o.harness.empty()) o.harness = fs::absolute(o.harness).string();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--raw") return raw_main(argv[2], argv[3], argv[4], std::stoi(argv[5]));
    options o = parse(argc, argv);
    fs::create_directories(o.root);
    std::vector<figures> all;
    for (auto [nres, natom] : o.sizes) {
        std::fprintf(stderr, "bench: %d residues / %d atoms ...\n", nres, natom);
        all.push_back(measure(o, nres, natom));
    }
    report(all);
    return 0;
}
