#pragma once
// Reading of input records: fixed-field statements by layout, skip reads,
// internal reads of a text value, the free-form read of one number, and
// line scanning with a status. This is the only place that turns text into
// numbers.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "textio/layout.hpp"

namespace ionmbe {

// An integer target whose field must not be blank (a blank integer field
// reads as 0 otherwise).
struct nonblank_integer {
    std::int32_t* value;
};
// A target of a read: an integer, a real, or a text of fixed length.
using target = std::variant<std::int32_t*, double*, std::span<char>, nonblank_integer>;

// A source of records: a file, or bytes in memory, with the name its
// diagnostics give it. A record is a line without its line feed; a trailing
// carriage return is dropped, and a last line without a line feed is a
// record too.
class record_reader {
public:
    // Opens an existing file; a missing or unreadable one ends the run.
    explicit record_reader(std::string name);
    // Reads `bytes`, which must outlive the reader; `name` stands for them in
    // diagnostics (a file name, usually).
    static record_reader of_bytes(std::string_view bytes, std::string name) {
        return record_reader(bytes, std::move(name));
    }
    ~record_reader();
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    enum class status { ok, end, error };
    // The next record, or end of file, or a read error.
    status next(std::string_view& rec);
    // The next record; end of file or a read error ends the run, saying
    // what was expected ("the title line").
    std::string_view require(std::string_view what);
    // Ends the run for the record that next() did not give (`s` is end or
    // error), naming what it was to hold.
    [[noreturn]] void missing_record(status s, std::string_view what) const;

    const std::string& name() const { return name_; }
    long line() const { return line_; }  // number of the record last read

private:
    record_reader(std::string_view bytes, std::string name);
    bool fill();
    std::string name_;
    int fd_ = -1;
    // The bytes being read: a file's, read into storage_ part by part (not
    // zero-filled when made: only the bytes read into it are looked at), or
    // the caller's, all at once.
    std::unique_ptr<char[]> storage_;
    const char* bytes_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
    long line_ = 0;
    std::string long_line_;
};

// What the fields of a read hold, for its diagnostics: one name for every
// target ("a residue number"), or a function of the target's position in
// the list, from 0 ("the charge of atom 7"), called only for a diagnostic.
// It refers to the function, which must outlive it (a call's argument does).
class field_names {
public:
    field_names() = default;  // unnamed: a diagnostic names only the kind of number
    field_names(const char* each) : each_(each) {}
    template <class F>
    requires std::invocable<const F&, std::size_t> field_names(const F& of_target)
        : function_(&of_target),
          call_([](const void* f, std::size_t n) -> std::string { return (*static_cast<const F*>(f))(n); }) {}
    explicit operator bool() const { return each_ != nullptr || call_ != nullptr; }
    std::string operator()(std::size_t target) const { return call_ ? call_(function_, target) : std::string(each_); }

private:
    const char* each_ = nullptr;
    const void* function_ = nullptr;
    std::string (*call_)(const void*, std::size_t) = nullptr;
};

// Where a field came from and what it holds, for the diagnostic of a
// conversion error: "ionic_min.pdb, line 2, columns 23-26: expected a
// residue number (an integer), found '  x1'".
struct source {
    std::string_view file;
    long line = 0;
    field_names field = {};
    std::size_t target = 0;   // the position that `field` is asked for
    int first = 0, last = 0;  // columns of the field, when known
};

// Fixed-field read statement: starts on the next record, restarts the layout
// on a new record while targets remain, ignores the rest of the last record.
void read_record(record_reader& in, const layout& form, std::span<const target> targets, const field_names& names = {});
void read_record(record_reader& in, const layout& form, std::initializer_list<target> targets,
                 const field_names& names = {});
// Skip read: consumes exactly one record, which holds `what`.
void skip_record(record_reader& in, std::string_view what = "a record");
// Internal read: `value` is the only record (blank beyond its end).
void read_internal(std::string_view value, const layout& form, std::initializer_list<target> targets,
                   const source& from);
// Free-form read of one real from a substring; the first value, up to a
// blank, comma or slash. Blanks only, or no number, end the run.
double read_free_real(std::string_view field, const source& from);
// The same read of columns `first` to `last` of a record (blank beyond its
// end). A number that reaches the last column and goes on in the next one (a
// digit, a point, a sign or an exponent letter there) is cut short by the
// field and refused, naming the column; unless the part inside holds the
// point, at least 10 significant digits and no exponent, and the next column
// starts none: that part agrees with the whole number to 1 part in 10^9.
double read_free_real(std::string_view rec, int first, int last, source from);
// The formal charge of a PDB atom record, columns 79-80 (blank beyond the
// record's end): a digit and a sign ("2+", "1-") or a sign and a digit
// ("+2", "-1"); two blanks give none. Any other text ends the run naming the
// file, the line and the columns.
std::optional<std::int32_t> read_formal_charge(std::string_view rec, const source& from);
// Line scanning: (A80) into `fline` with a status (0 read, nonzero at end of
// file or on a read error).
std::int32_t scan_line(record_reader& in, std::span<char> fline);
// The same, also giving the whole record (valid until the next read), for a
// record whose value may reach past column 80.
std::int32_t scan_line(record_reader& in, std::span<char> fline, std::string_view& record);

// Conversions of one field (blanks ignored), exposed for tests.
std::int32_t integer_field(std::string_view field, const source& from);
double real_field(std::string_view field, int decimals, const source& from);

// A whole input file, read once: its bytes are parsed (record_reader::of_bytes)
// and hashed (input_fingerprint) as they are. A missing one, or one that is
// not a regular file, ends the run as record_reader's constructor does.
std::string read_input_file(const std::string& name);
// A whole file that may be absent: its bytes, or nothing when no file of
// that name exists. One that exists but is not a regular file or cannot be
// read ends the run.
std::optional<std::string> read_optional_file(const std::string& name);
// The records of a file's bytes, by the rules of record_reader.
std::vector<std::string_view> records_of(std::string_view bytes);
// A plain decimal number: digits, optionally a point and more digits; no
// sign, exponent or blank. Nothing when the text is not one. The value is
// the double nearest to the number ("6.0" is exactly 6.0).
std::optional<double> decimal_number(std::string_view text);

}  // namespace ionmbe
