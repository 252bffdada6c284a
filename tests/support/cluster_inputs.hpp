#pragma once
// Inputs of stage 1 for tests: the small cluster of tests/data/fragmentation, and
// builders of structure, topology and coordinate files.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "run_helpers.hpp"
#include "textio/fingerprint.hpp"

namespace ionmbe::testing {

inline const std::filesystem::path cluster_data = std::filesystem::path(IONMBE_TEST_DATA) / "fragmentation";

// Makes `dir` the working directory for the lifetime of the object (the
// steps of stage 1 read and write fixed names in the working directory).
class working_dir {
public:
    explicit working_dir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~working_dir() { std::filesystem::current_path(saved_); }
    working_dir(const working_dir&) = delete;
    working_dir& operator=(const working_dir&) = delete;

private:
    std::filesystem::path saved_;
};

// Copies the three inputs of the small cluster into `dir`.
inline void copy_cluster(const scratch_dir& dir) {
    for (const char* name : {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"})
        std::filesystem::copy_file(cluster_data / "cluster" / name, dir / name);
}

// The fingerprint of the three inputs in `dir` (64 hex digits): SHA-256
// over each as its size in decimal digits, a line feed and its bytes.
inline std::string fingerprint_of_inputs(const scratch_dir& dir) {
    std::string framed;
    for (const char* name : {"ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"}) {
        const std::string bytes = dir.read(name);
        framed += std::to_string(bytes.size()) + "\n" + bytes;
    }
    return hex_digits(sha256(framed));
}

// The names of the files in `dir`.
inline std::set<std::string> files_in(const scratch_dir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
}

inline bool has_job_file(const scratch_dir& dir) {
    for (const std::string& name : files_in(dir))
        if (name.ends_with(".gjf")) return true;
    return false;
}

// A PDB record: the record name padded to 6 columns, the serial number in
// 7-11, the atom name in 13-16, the residue name in 18-20 and the residue
// number field (4 columns, given as text) in 23-26, then coordinates.
inline std::string pdb_record(std::string_view record, int serial, std::string_view name, std::string_view residue,
                              std::string_view number) {
    std::string s(record);
    s.resize(6, ' ');
    std::string serial_text = std::to_string(serial);
    s += std::string(5 - serial_text.size(), ' ') + serial_text + ' ';
    s += std::string(name) + ' ' + std::string(residue) + "  " + std::string(number);
    s += "       1.000   2.000   3.000  1.00  0.00\n";
    return s;
}

// A topology with a POINTERS section holding `natom` and a CHARGE section
// holding `charges` (E16.8 fields, five to a record), between other sections.
inline std::string topology(int natom, const std::vector<std::string>& charges) {
    std::string natom_text = std::to_string(natom);
    std::string s = "%VERSION  VERSION_STAMP = V0001.000\n%FLAG TITLE\n%FORMAT(20a4)\ntest\n";
    s += "%FLAG POINTERS\n%FORMAT(10I8)\n" + std::string(8 - natom_text.size(), ' ') + natom_text +
         "       1       0       0       0       0       0       0       0       0\n";
    s += "       0       1       0       0       0       0       0       0       0       0\n";
    s += "%FLAG CHARGE\n%FORMAT(5E16.8)\n";
    for (std::size_t n = 0; n < charges.size(); ++n) {
        s += std::string(16 - charges[n].size(), ' ') + charges[n];
        if (n % 5 == 4 || n + 1 == charges.size()) s += '\n';
    }
    s += "%FLAG MASS\n%FORMAT(5E16.8)\n  1.00800000E+00\n";
    return s;
}

// A coordinate file of `natom` atoms, atom a at (a, 2a, 3a).
inline std::string coordinates(int natom) {
    std::string s = "test\n" + std::to_string(natom) + "\n";
    for (int a = 1; a <= natom; ++a) {
        for (int axis = 1; axis <= 3; ++axis) {
            std::string value = std::to_string(axis * a) + ".0000000";
            s += std::string(12 - value.size(), ' ') + value;
        }
        if (a % 2 == 0 || a == natom) s += '\n';
    }
    return s;
}

}  // namespace ionmbe::testing
