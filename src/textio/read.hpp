#pragma once
// Reading of input records: fixed-field statements by layout, skip reads,
// internal reads of a text value, the free-form read of one number, and
// line scanning with a status. This is the only place that turns text into
// numbers.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "textio/layout.hpp"

namespace ionmbe {

// A target of a read: an integer, a real, or a text of fixed length.
using target = std::variant<std::int32_t*, double*, std::span<char>>;

// A file read record by record. A record is a line without its line feed;
// a trailing carriage return is dropped, and a last line without a line
// feed is a record too.
class record_reader {
public:
    // Opens an existing file; a missing or unreadable one ends the run.
    explicit record_reader(std::string name);
    ~record_reader();
    record_reader(const record_reader&) = delete;
    record_reader& operator=(const record_reader&) = delete;

    enum class status { ok, end, error };
    // The next record, or end of file, or a read error.
    status next(std::string_view& rec);
    // The next record; end of file or a read error ends the run.
    std::string_view require(const char* what);

    const std::string& name() const { return name_; }
    long line() const { return line_; }  // number of the record last read

private:
    bool fill();
    std::string name_;
    int fd_ = -1;
    // Not zero-filled when made: only the bytes read into it are looked at.
    struct buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t length = 0;
        char* data() const { return bytes.get(); }
        std::size_t size() const { return length; }
    } buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
    long line_ = 0;
    std::string long_line_;
};

// Where a field came from, for the diagnostic of a conversion error.
struct source {
    std::string_view file;
    long line = 0;
    bool internal = false;  // an internal read of a text value such as fline
    int column = 0;         // first column of the field, when known
};

// Fixed-field read statement: starts on the next record, restarts the layout
// on a new record while targets remain, ignores the rest of the last record.
void read_record(record_reader& in, const layout& form, std::span<const target> targets);
void read_record(record_reader& in, const layout& form, std::initializer_list<target> targets);
// Skip read: consumes exactly one record.
void skip_record(record_reader& in);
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
// Line scanning: (A80) into `fline` with a status (0 read, nonzero at end of
// file or on a read error).
std::int32_t scan_line(record_reader& in, std::span<char> fline);
// The same, also giving the whole record (valid until the next read), for a
// record whose value may reach past column 80.
std::int32_t scan_line(record_reader& in, std::span<char> fline, std::string_view& record);

// Conversions of one field (blanks ignored), exposed for tests.
std::int32_t integer_field(std::string_view field, const source& from);
double real_field(std::string_view field, int decimals, const source& from);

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
