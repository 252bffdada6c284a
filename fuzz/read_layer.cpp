// Fuzz target of the reading layer: record splitting, fixed-field statements,
// skip reads, internal reads, the free-form read and layout parsing, run on an
// arbitrary file in an arbitrary order. A diagnostic (ionmbe::failure) is a
// correct answer to bad input; anything else is a finding.
//
// Input: byte 0 gives the number n of operations (0 to 15), bytes 1 to n the
// operations, then three bytes for an optional long line (0xff for one,
// its character, its position), then the file itself. Each operation byte
// holds its kind in the low three bits and a target count in the others.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch.hpp"
#include "state/failure.hpp"
#include "textio/layout.hpp"
#include "textio/read.hpp"
#include "textio/write.hpp"

namespace {

using namespace ionmbe;
using ionmbe::fuzz::violated;

const layout a80 = layout::parse("(A80)");
const layout atom_name = layout::parse("(12X,A4)");
const layout residue_number = layout::parse("(22X,I4)");
const layout residue_name = layout::parse("(17X,A3)");
const layout pointers = layout::parse("(10I8)");
const layout charges = layout::parse("(5E16.8)");
const layout coordinates = layout::parse("(6F12.7)");

// The records of `file` as the reading rules define them, written out here
// apart from the reader they check: lines without their line feed, a
// trailing carriage return dropped, a last line without a line feed
// included.
std::vector<std::string_view> oracle_records(std::string_view file) {
    std::vector<std::string_view> out;
    while (!file.empty()) {
        std::size_t nl = file.find('\n');
        std::string_view rec = file.substr(0, nl);
        if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
        out.push_back(rec);
        file.remove_prefix(nl == std::string_view::npos ? file.size() : nl + 1);
    }
    return out;
}

// Whether fline holds what an (A80) read of `rec` leaves: its first 80
// columns, blank-padded.
bool is_fline_of(const char* fline, std::string_view rec) {
    std::size_t n = std::min<std::size_t>(rec.size(), 80);
    if (std::memcmp(fline, rec.data(), n) != 0) return false;
    for (std::size_t at = n; at < 80; ++at)
        if (fline[at] != ' ') return false;
    return true;
}

struct session {
    record_reader& in;
    const std::vector<std::string_view>& expected;
    char fline[80];

    // One (A80) scan with a status, checked against the expected records.
    bool scan() {
        std::size_t at = static_cast<std::size_t>(in.line());
        std::int32_t ist = scan_line(in, fline);
        if (ist != 0) {
            if (at != expected.size()) violated("scan_line stopped before the last record");
            return false;
        }
        if (at >= expected.size()) violated("scan_line read a record past the end of the file");
        if (in.line() != static_cast<long>(at) + 1) violated("the line number did not advance by one");
        if (!is_fline_of(fline, expected[at])) violated("fline differs from the record");
        return true;
    }

    source internal() const { return source{in.name(), in.line()}; }

    void run(std::uint8_t op) {
        int count = op >> 3;
        std::vector<std::int32_t> ints(static_cast<std::size_t>(count));
        std::vector<double> reals(static_cast<std::size_t>(count));
        std::vector<target> targets;
        switch (op & 7) {
            case 0:
                while (scan()) {}
                break;
            case 1:
                if (scan()) {
                    char name[4], resname[3];
                    std::int32_t resnum = -1;
                    read_internal({fline, 80}, atom_name, {std::span<char>(name)}, internal());
                    read_internal({fline, 80}, residue_number, {&resnum}, internal());
                    read_internal({fline, 80}, residue_name, {std::span<char>(resname)}, internal());
                    if (std::memcmp(name, fline + 12, 4) != 0 || std::memcmp(resname, fline + 17, 3) != 0)
                        violated("a text field differs from its columns");
                }
                break;
            case 2:
                for (auto& n : ints) targets.push_back(&n);
                read_record(in, pointers, targets);
                break;
            case 3:
                for (auto& x : reals) targets.push_back(&x);
                read_record(in, charges, targets);
                break;
            case 4:
                for (auto& x : reals) targets.push_back(&x);
                read_record(in, coordinates, targets);
                break;
            case 5: skip_record(in); break;
            case 6:
                if (scan()) {
                    read_free_real({fline, 80}, 22, 40, internal());
                    read_free_real({fline, 80}, 30, 50, internal());
                }
                break;
            case 7:
                // The record as a layout, applied to itself.
                if (scan()) {
                    std::string_view text(fline, 80);
                    text = text.substr(0, text.find_last_not_of(' ') + 1);
                    layout form = layout::parse(text);
                    std::int32_t n = 0;
                    double x = 0;
                    char t[4];
                    read_internal(text, form, {&n, &x, std::span<char>(t)}, internal());
                }
                break;
        }
        for (double x : reals)
            if (!std::isfinite(x)) violated("a real field read as infinity or NaN");
    }
};

// Numbers rendered by the writing layer read back as the same numbers.
void round_trips(std::string_view bytes) {
    if (bytes.size() < 12) return;
    std::int32_t n;
    double x;
    std::memcpy(&n, bytes.data(), sizeof n);
    std::memcpy(&x, bytes.data() + 4, sizeof x);
    source from{"round trip", 0};

    std::string s;
    put_integer(s, n, 11);
    if (integer_field(s, from) != n) violated("an I11 field does not read back");
    if (!std::isfinite(x)) return;

    s.clear();
    put_free_real(s, x);
    // Near the largest double the 16-digit rendering rounds beyond the range
    // of a double, and reading it back is an overflow; nowhere else.
    double y;
    try {
        y = read_free_real(s, from);
    } catch (const failure&) {
        if (std::fabs(x) > 1.797693134862315e308) return;
        throw;
    }
    if (std::fabs(y - x) > std::fabs(x) * 1e-14) violated("a free-form real does not read back");

    s.clear();
    put_fixed(s, x, 16, 8);
    if (s.find('*') == std::string::npos) {
        y = real_field(s, 8, from);
        if (std::fabs(y - x) > 0.5e-8 + std::fabs(x) * 1e-15) violated("an F16.8 field does not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    std::size_t n = static_cast<std::uint8_t>(input[0]) % 16;
    if (input.size() < 1 + n + 3) return -1;
    std::string_view ops = input.substr(1, n);
    auto pad_code = static_cast<std::uint8_t>(input[1 + n]);
    char pad_char = input[2 + n] == '\n' ? ' ' : input[2 + n];  // one line, not a million
    auto pad_at = static_cast<std::uint8_t>(input[3 + n]);
    std::string file(input.substr(4 + n));

    round_trips(file);
    // A line longer than any buffer the reader picks (64 KiB to 1 MiB);
    // only on one code, as such runs are slow.
    if (pad_code == 0xff) file.insert(file.size() * pad_at / 256, std::string((1024 + 4) * 1024, pad_char));

    std::vector<std::string_view> expected = oracle_records(file);
    // The long line goes through a file, whose reader takes it in parts the
    // size of its buffer; everything else is read from memory.
    const bool from_file = pad_code == 0xff;
    std::optional<ionmbe::fuzz::in_scratch> here;
    if (from_file) {
        here.emplace();
        ionmbe::fuzz::put_file("fuzz.txt", file);
    }
    try {
        record_reader in = from_file ? record_reader("fuzz.txt") : record_reader::of_bytes(file, "fuzz.txt");
        session s{in, expected, {}};
        for (char op : ops) s.run(static_cast<std::uint8_t>(op));
        if (ops.empty()) s.run(0);
    } catch (const ionmbe::failure& e) {
        if (std::strchr(e.what(), '\n') != nullptr) violated("a diagnostic of more than one line");
    }
    return 0;
}
