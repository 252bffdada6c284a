#include "textio/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

// The buffer size is also the longest part of a file's line that is kept: next() cuts a longer
// record to it.
constexpr std::size_t min_buffer = 64 * 1024;
constexpr std::size_t max_buffer = 1024 * 1024;

// "file, line 4, columns 23-26: " and the like.
std::string describe(const source& from) {
    std::string s(from.file);
    // A line or column of 0 means unknown and is left out of the message.
    if (from.line > 0) s += diagnostic(", line ", from.line);
    if (from.first > 0)
        s += from.first == from.last ? diagnostic(", column ", from.first)
                                     : diagnostic(", columns ", from.first, '-', from.last);
    return s + ": ";
}

// "a residue number (an integer)", or the kind alone for an unnamed field.
std::string expected_field(const source& from, std::string_view kind) {
    if (!from.field) return std::string(kind);
    return diagnostic(from.field(from.target), " (", kind, ")");
}

[[noreturn]] void conversion_error(const source& from, const char* kind, std::string_view field) {
    throw failure(describe(from), "expected ", expected_field(from, kind), ", found '", field, "'");
}

// Takes a negative char as well, which std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// The value of a free-form read: up to a blank, comma or slash.
std::string_view free_value(std::string_view from_value) {
    // With no separator the search gives npos and substr takes the whole text; a separator in
    // front gives an empty value, which read_free_real refuses.
    return from_value.substr(0, from_value.find_first_of(" ,/"));
}

// A character that carries a number on past the column before it.
bool continues_number(char c) { return is_digit(c) || c == '.' || c == '+' || c == '-' || is_exponent_letter(c); }

// Whether the part of a number that fits its field agrees with the whole
// number to better than one part in 10^9: it holds the point, at least 10
// significant digits and no exponent, and what follows does not start one.
bool holds_its_precision(std::string_view inside, char next) {
    // An exponent beyond the field would scale the number, so the part inside could be wrong by
    // powers of ten, however many digits it has.
    if (is_exponent_letter(next) || next == '+' || next == '-') return false;
    bool point = false;
    int significant = 0;
    for (std::size_t at = 0; at < inside.size(); ++at) {
        const char c = inside[at];
        // Digits count from the first one that is not 0: "12.34567890" has 10 and passes,
        // "0.0123456789" has 9 and does not.
        if (c == '.') point = true;
        else if (is_digit(c)) significant += significant > 0 || c != '0';
        else if (is_exponent_letter(c) || at > 0) return false;  // an exponent, E-form or sign-form
    }
    // Without the point, digits cut off would have changed the magnitude. With 10 significant
    // digits the lost tail is less than one unit of the tenth.
    return point && significant >= 10;
}

// Blanks inside a field vanish too, so "1 2" reads as 12. Tabs stay and make the conversion fail.
std::string without_blanks(std::string_view field) {
    std::string s;
    s.reserve(field.size());
    for (char c : field)
        if (c != ' ') s += c;
    return s;
}

// The field of `width` columns from `column` (0-based), blank beyond the record.
std::string_view field_of(std::string_view rec, std::size_t column, std::size_t width, std::string& pad) {
    // The result points into rec, or into pad when the record is too short, so pad must outlive it
    // and is overwritten by a later short field. Column 3, width 4 of "ab 12" gives "12  ".
    if (column + width <= rec.size()) return rec.substr(column, width);
    pad.assign(width, ' ');
    if (column < rec.size()) std::copy(rec.begin() + static_cast<long>(column), rec.end(), pad.begin());
    return pad;
}

// Stores one field through its target. The descriptor must suit the target's type; that is checked
// before the text is looked at, because a mismatch is an error in the layout and not in the input.
void convert(const descriptor& d, std::string_view field, const target& t, const source& from) {
    if (auto* p = std::get_if<std::int32_t*>(&t)) {
        if (d.kind != descriptor::I) throw failure("integer target read with descriptor ", d.kind);
        **p = integer_field(field, from);
    } else if (auto* n = std::get_if<nonblank_integer>(&t)) {
        if (d.kind != descriptor::I) throw failure("integer target read with descriptor ", d.kind);
        // Tested before the conversion, since integer_field() turns blanks into 0 without
        // complaint.
        if (field.find_first_not_of(' ') == std::string_view::npos)
            conversion_error(from, "an integer, not blanks", field);
        *n->value = integer_field(field, from);
    } else if (auto* r = std::get_if<double*>(&t)) {
        if (d.kind != descriptor::F && d.kind != descriptor::E)
            throw failure("real target read with descriptor ", d.kind);
        **r = real_field(field, d.decimals, from);
    } else {
        if (d.kind != descriptor::A) throw failure("text target read with descriptor ", d.kind);
        std::span<char> text = std::get<std::span<char>>(t);
        // Aw into a text of length n: the rightmost n columns when w >= n,
        // else the field followed by blanks.
        if (field.size() >= text.size()) {
            // A field "abcde" read into a text of length 3 stores "cde".
            field.remove_prefix(field.size() - text.size());
            std::copy(field.begin(), field.end(), text.begin());
        } else {
            std::fill(std::copy(field.begin(), field.end(), text.begin()), text.end(), ' ');
        }
    }
}

// Applies the layout to one record from its first column; returns the
// number of targets filled, starting at targets[first].
std::size_t apply(const layout& form, std::string_view rec, std::span<const target> targets, std::size_t first,
                  source from) {
    std::size_t next = first;
    std::size_t column = 0;
    // One pad serves all fields of the record; each field is converted before the next one can
    // overwrite it.
    std::string pad;
    for (const descriptor& d : form.items) {
        if (d.kind == descriptor::X) {
            column += static_cast<std::size_t>(d.width);
            continue;
        }
        // Ends the walk when the targets run out, before a data descriptor touches the record.
        // Skips take no target, so they are handled above this test.
        if (next == targets.size()) break;
        // A without a width takes the length of its text target; given another
        // target, convert() reports the mismatch.
        std::size_t width = static_cast<std::size_t>(d.width);
        if (auto* text = std::get_if<std::span<char>>(&targets[next]); width == 0 && text) width = text->size();
        from.target = next;
        // Diagnostics count columns from 1: column 22 with width 4 is reported as 23-26. from is a
        // copy, so the caller's source keeps its own values.
        from.first = static_cast<int>(column + 1);
        from.last = static_cast<int>(column + width);
        convert(d, field_of(rec, column, width, pad), targets[next], from);
        ++next;
        column += width;
    }
    return next - first;
}

}  // namespace

namespace {

// Opens an input that must be a regular file: a FIFO or a device in its
// place must not hang the run before it can be refused, so the open does not
// block. Returns -1 only when the file does not exist and `may_be_missing`.
int open_regular(const std::string& name, bool may_be_missing, struct stat& st) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Must come before the general failure below, which would end the run for a file that is
    // allowed to be absent.
    if (fd < 0 && may_be_missing && errno == ENOENT) return -1;
    if (fd < 0) throw failure(name, ": cannot open for reading: ", std::strerror(errno));
    // The check is made on the open descriptor and not on the name, so it holds for the very file
    // that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        throw failure(name, ": cannot open for reading: expected a regular file, found ",
                      directory ? "a directory" : "another kind of file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The caller owns the descriptor and has to close it.
    return fd;
}

}  // namespace

record_reader::record_reader(std::string name) : name_(std::move(name)) {
    struct stat st {};
    fd_ = open_regular(name_, false, st);
    // The extra byte leaves room after the whole file has been read, so that fill() can still call
    // read() and see the end. Without it, a file that fills the buffer and has no last line feed
    // would be taken for an overlong record. A file of 100000 bytes gets 100001, a 10-byte one the
    // minimum.
    std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 0;
    capacity_ = std::clamp(size, min_buffer, max_buffer);
    storage_ = std::make_unique_for_overwrite<char[]>(capacity_);
    bytes_ = storage_.get();
}

// Every byte is there from the start: the reader is at the end of its input
// and only splits what it holds.
record_reader::record_reader(std::string_view bytes, std::string name)
    : name_(std::move(name)), bytes_(bytes.data()), capacity_(bytes.size()), end_(bytes.size()), eof_(true) {}

record_reader::~record_reader() {
    // A reader over bytes in memory keeps fd_ at -1 and has nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

// Reads more bytes after the unconsumed rest; false when nothing was added.
bool record_reader::fill() {
    // A reader over memory stops here, as eof_ is set from the start; it has no storage_ to move
    // or fill.
    if (eof_ || failed_) return false;
    if (begin_ > 0) {
        // Moving the rest to the front makes room, but invalidates views and pointers into the
        // buffer.
        std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A full buffer returns false with neither eof_ nor failed_ set; next() recognizes an overlong
    // record by its length.
    if (end_ == capacity_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, storage_.get() + end_, capacity_ - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        // A read interrupted by a signal is tried again. Other errors stick in failed_, and errno
        // is left for missing_record() to report.
        if (errno != EINTR) {
            failed_ = true;
            return false;
        }
    }
}

record_reader::status record_reader::next(std::string_view& rec) {
    for (;;) {
        // Computed anew on each turn, because fill() may have moved the bytes and reset begin_.
        const char* start = bytes_ + begin_;
        if (const void* nl = std::memchr(start, '\n', end_ - begin_)) {
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            begin_ += len + 1;
            rec = {start, len};
            break;
        }
        if (fill()) continue;
        // The test of storage_ keeps out a reader over memory: its capacity_ is the length of the
        // input, so a single line without a line feed would match.
        if (storage_ && end_ - begin_ == capacity_) {
            // A record longer than the buffer: keep its first part (no layout
            // reads that far) and pass over the rest of the line.
            long_line_.assign(bytes_, capacity_);
            // The first part has been copied to long_line_, so the buffer can be reused to search
            // for the end of the line.
            begin_ = end_ = 0;
            for (;;) {
                if (!fill()) {
                    // An error while passing over the rest discards the part already kept, whereas
                    // the end of the file just ends the record.
                    if (failed_) return status::error;
                    break;
                }
                if (const void* nl = std::memchr(bytes_, '\n', end_)) {
                    // What follows the line feed stays in the buffer as the start of the next
                    // record.
                    begin_ = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes_) + 1;
                    break;
                }
                end_ = 0;
            }
            rec = long_line_;
            break;
        }
        // Tested before the leftover bytes are used, so that a line cut off by a read error is not
        // given out as a last line.
        if (failed_) return status::error;
        if (begin_ == end_) return status::end;
        rec = {bytes_ + begin_, end_ - begin_};  // a last line without a line feed
        begin_ = end_;
        break;
    }
    if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);  // CR LF line ends
    // Counts only records given out, which is why missing_record() reports line_ + 1.
    ++line_;
    return status::ok;
}

std::string_view record_reader::require(std::string_view what) {
    std::string_view rec;
    const status s = next(rec);
    if (s != status::ok) missing_record(s, what);
    return rec;
}

void record_reader::missing_record(status s, std::string_view what) const {
    if (s == status::end) throw failure(where(name_, line_ + 1), "expected ", what, ", found the end of the file");
    // Uses the errno of the failed read, so make no call that could change it between next() and
    // this one.
    throw failure(where(name_, line_ + 1), "read error: ", std::strerror(errno));
}

void read_record(record_reader& in, const layout& form, std::span<const target> targets, const field_names& names) {
    // An empty list still consumes one record.
    if (targets.empty()) {
        skip_record(in);
        return;
    }
    // Without this check apply() would fill nothing and the loop would run through all the
    // remaining records.
    if (form.data_descriptors == 0) throw failure("layout without data descriptors given targets");
    std::size_t done = 0;
    // Each pass fills at least one target. Seven targets with a layout of three data descriptors
    // take three records: 3, 3 and 1.
    while (done < targets.size()) {
        std::string_view rec;
        // The message is made only when it is needed: a name may be built.
        if (const auto s = in.next(rec); s != record_reader::status::ok)
            in.missing_record(s, names ? names(done) : "a record of data");
        done += apply(form, rec, targets, done, source{in.name(), in.line(), names});
    }
}

void read_record(record_reader& in, const layout& form, std::initializer_list<target> targets,
                 const field_names& names) {
    read_record(in, form, std::span<const target>(targets.begin(), targets.size()), names);
}

void skip_record(record_reader& in, std::string_view what) { in.require(what); }

void read_internal(std::string_view value, const layout& form, std::initializer_list<target> targets,
                   const source& from) {
    std::span<const target> all(targets.begin(), targets.size());
    // The layout is walked once and not restarted. When this throws, the targets already reached
    // have been stored.
    if (apply(form, value, all, 0, from) < all.size())
        throw failure(describe(from), "the layout needs more than the one record of the value");
}

std::int32_t integer_field(std::string_view field, const source& from) {
    std::string s = without_blanks(field);
    // A blank field is 0; callers that must refuse blanks test for them first.
    if (s.empty()) return 0;
    std::size_t at = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (at == s.size()) conversion_error(from, "an integer", field);
    long long value = 0;
    for (std::size_t i = at; i < s.size(); ++i) {
        if (!is_digit(s[i])) conversion_error(from, "an integer", field);
        value = value * 10 + (s[i] - '0');
        // Tested at each digit, so value cannot overflow however long the field is. The limit is
        // one above the largest positive value to let "-2147483648" through; the test after the
        // sign refuses +2147483648.
        if (value > 2147483648LL) conversion_error(from, "an integer in the 32-bit range", field);
    }
    if (s[0] == '-') value = -value;
    if (value > 2147483647LL) conversion_error(from, "an integer in the 32-bit range", field);
    return static_cast<std::int32_t>(value);
}

// Collects the digits without their point and lets strtod scale them by a power of ten, so the
// locale's decimal point plays no part. "1.25D+2" has two fraction digits and exponent 2 and
// becomes "125e0".
double real_field(std::string_view field, int decimals, const source& from) {
    std::string s = without_blanks(field);
    if (s.empty()) return 0.0;
    std::size_t at = 0;
    std::string canonical;
    if (s[at] == '+' || s[at] == '-') canonical += s[at++];
    std::string digits;
    bool point = false;
    long fraction_digits = 0;
    for (; at < s.size(); ++at) {
        if (is_digit(s[at])) {
            digits += s[at];
            if (point) ++fraction_digits;
        } else if (s[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses a lone sign or point, and an exponent without digits before it.
    if (digits.empty()) conversion_error(from, "a real number", field);
    long exponent = 0;
    if (at < s.size()) {
        char c = s[at];
        // The exponent may start with a letter or directly with its sign: "1.5-3" is 0.0015.
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd') ++at;
        else if (c != '+' && c != '-') conversion_error(from, "a real number", field);
        bool negative = false;
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
        if (at == s.size()) conversion_error(from, "a real number", field);
        for (; at < s.size(); ++at) {
            if (!is_digit(s[at])) conversion_error(from, "a real number", field);
            // The cap keeps a long exponent from overflowing, and is still far outside the range
            // of a double.
            exponent = std::min(exponent * 10 + (s[at] - '0'), 100000000L);
        }
        if (negative) exponent = -exponent;
    }
    // Applies only to a field without a point: "12345" with 3 decimals becomes "12345e-3", which
    // is 12.345. A written point overrides decimals.
    if (!point) fraction_digits = decimals;  // the last d digits are the fraction
    canonical += digits + "e" + std::to_string(exponent - fraction_digits);
    errno = 0;
    double value = std::strtod(canonical.c_str(), nullptr);
    // Overflow is refused; a number too small for a double passes as what strtod returns, 0 or a
    // tiny value.
    if (std::isinf(value)) conversion_error(from, "a real number within the range of a double", field);
    return value;
}

double read_free_real(std::string_view field, const source& from) {
    std::size_t start = field.find_first_not_of(' ');
    // real_field() would read blanks as 0.0, so they are refused here.
    if (start == std::string_view::npos) conversion_error(from, "a number", field);
    std::string_view value = free_value(field.substr(start));
    if (value.empty()) conversion_error(from, "a number", field);
    return real_field(value, 0, from);
}

double read_free_real(std::string_view rec, int first, int last, source from) {
    std::string pad;
    // Columns count from 1, so first must be at least 1 and last no less than first.
    const auto column = static_cast<std::size_t>(first - 1);
    std::string_view field = field_of(rec, column, static_cast<std::size_t>(last - first + 1), pad);
    from.first = first;
    from.last = last;
    // For a blank field the search gives npos; the minimum makes inside empty instead of letting
    // substr throw.
    const std::size_t start = std::min(field.find_first_not_of(' '), field.size());
    const std::string_view inside = field.substr(start);
    // True when no separator ends the value before the last column; only then can the number run
    // on.
    const bool fills_the_field = !inside.empty() && free_value(inside) == inside;
    const char next = static_cast<std::size_t>(last) < rec.size() ? rec[static_cast<std::size_t>(last)] : ' ';
    // Columns 1 to 8 of "123.45678" hold only 8 digits and a 9th column continues them, so the
    // read is refused.
    if (fills_the_field && continues_number(next) && !holds_its_precision(inside, next))
        throw failure(describe(from), "expected ", from.field ? from.field(from.target) : "a number",
                      " that ends by column ", last, ", found '", free_value(rec.substr(column + start)),
                      "', which runs on into column ", last + 1);
    return read_free_real(field, from);
}

std::optional<std::int32_t> read_formal_charge(std::string_view rec, const source& from) {
    std::string pad;
    const std::string_view field = field_of(rec, 78, 2, pad);
    if (field == "  ") return std::nullopt;
    // Gives 0 for any other character, so it also serves as the test for a sign.
    const auto sign = [](char c) { return c == '+' ? 1 : c == '-' ? -1 : 0; };
    // "2-" gives -2. "0+" gives the value 0, which differs from the empty result for blanks.
    if (is_digit(field[0]) && sign(field[1]) != 0) return sign(field[1]) * (field[0] - '0');
    if (sign(field[0]) != 0 && is_digit(field[1])) return sign(field[0]) * (field[1] - '0');
    source at = from;
    at.first = 79;
    at.last = 80;
    throw failure(describe(at), "expected a formal charge such as 2+ or 1- (or blanks), found '", field, "'");
}

std::int32_t scan_line(record_reader& in, std::span<char> fline) {
    std::string_view rec;
    return scan_line(in, fline, rec);
}

std::int32_t scan_line(record_reader& in, std::span<char> fline, std::string_view& rec) {
    switch (in.next(rec)) {
        case record_reader::status::ok: break;
        case record_reader::status::end: return -1;
        case record_reader::status::error: return 1;
    }
    // A longer record is cut to fline without notice and a shorter one is filled with blanks; at
    // the end or on an error fline is left as it was.
    std::size_t n = std::min(rec.size(), fline.size());
    std::fill(std::copy(rec.begin(), rec.begin() + static_cast<long>(n), fline.begin()), fline.end(), ' ');
    return 0;
}

namespace {

// The rest of an open file, closed afterwards.
std::string bytes_of(int fd, const std::string& name, const struct stat& st) {
    // One byte beyond the size: the end of the file is then met in the
    // second read, without growing the string.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(2 * bytes.size());
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            throw failure(name, ": read error: ", std::strerror(error));
        }
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::string read_input_file(const std::string& name) {
    struct stat st {};
    const int fd = open_regular(name, false, st);
    return bytes_of(fd, name, st);
}

std::optional<std::string> read_optional_file(const std::string& name) {
    struct stat st {};
    const int fd = open_regular(name, true, st);
    if (fd < 0) return std::nullopt;
    return bytes_of(fd, name, st);
}

// The views point into bytes, which must outlive them. "a\n\nb" gives "a", "" and "b"; a final
// line feed adds no empty record.
std::vector<std::string_view> records_of(std::string_view bytes) {
    std::vector<std::string_view> records;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\n'), bytes.size());
        std::string_view rec = bytes.substr(0, end);
        if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
        records.push_back(rec);
        // The minimum covers a last line without a line feed, where end + 1 would pass the end.
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return records;
}

std::optional<double> decimal_number(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto digits_only = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); };
    // A point needs digits on both sides, so "5." and ".5" give nothing; a second point fails as
    // part of the fraction.
    if (!digits_only(whole) || (point != std::string_view::npos && !digits_only(fraction))) return std::nullopt;
    // As digits and a power of ten, so that the conversion is correctly
    // rounded and independent of the locale's decimal point.
    const std::string canonical = std::string(whole) + std::string(fraction) + "e-" + std::to_string(fraction.size());
    // "6.25" is converted as "625e-2".
    return std::strtod(canonical.c_str(), nullptr);
}

}  // namespace ionmbe
