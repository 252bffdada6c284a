// Input records: fixed-field statements, skip and internal reads, the
// free-form number read, line scanning, and whole optional files with their
// records and plain decimal numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_helpers.hpp"
#include "state/failure.hpp"
#include "state/tables.hpp"
#include "textio/layout.hpp"
#include "textio/read.hpp"

using namespace ionmbe;
using ionmbe::testing::scratch_dir;

namespace {

// Stands in as the place of a record in tests that do not check which file or line a message
// names.
const source test_source{"test", 0};

// Reads one integer from `rec` by the layout `form`. The start value -99 is none of the expected
// results, so a read that leaves its target alone shows up.
std::int32_t int_at(std::string_view rec, const char* form) {
    std::int32_t v = -99;
    read_internal(rec, layout::parse(form), {&v}, test_source);
    return v;
}

double real_in(std::string_view field, int decimals) { return real_field(field, decimals, test_source); }

// Runs `f` and returns the message of the failure it throws. Without a failure it returns a text
// that matches none of the expected messages, so the check that follows fails and prints it.
// Exceptions of other types pass through to the test framework.
std::string failure_text(auto&& f) {
    try {
        f();
    } catch (const failure& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

// Blanks inside a number are dropped, not read as zeros: "1 2 " is 12, and "-  3" is -3. A field
// of blanks is 0.
TEST(ReadFields, IntegerFieldsIgnoreBlanks) {
    struct {
        const char* columns_23_26;
        std::int32_t expected;
    } rows[] = {
        {"  12", 12}, {"1 2 ", 12}, {"    ", 0}, {"-  3", -3}, {"+7  ", 7},
    };
    for (auto& r : rows) {
        // The 22 filler characters put the field in columns 23-26, and "tail" shows that the read
        // stops at column 26.
        std::string rec = std::string(22, 'x') + r.columns_23_26 + "tail";
        EXPECT_EQ(int_at(rec, "(22X,I4)"), r.expected) << r.columns_23_26;
    }
    EXPECT_EQ(int_at("ATOM      1  O   WAT", "(22X,I4)"), 0);  // short record padded with blanks
    // The two ends of the 32-bit range are accepted; the list below starts with the first value
    // beyond each, which must fail and not wrap around.
    EXPECT_EQ(integer_field("2147483647", test_source), 2147483647);
    EXPECT_EQ(integer_field("-2147483648", test_source), -2147483648);
    for (const char* bad : {"2147483648", "-2147483649", "12a", "1.0", "+", "- ", "1-2", "99999999999999999999"})
        EXPECT_THROW(integer_field(bad, test_source), failure) << bad;
}

// The implied decimals count where the field has no decimal point: with 7 of them "15" is 15e-7,
// while "1.5" stays 1.5. An exponent may start with E, e or D, or with its sign alone, so "1.5-3"
// is 1.5e-3.
TEST(ReadFields, RealFieldsFollowTheImpliedDecimals) {
    struct {
        const char* field;
        int decimals;
        double expected;
    } rows[] = {
        {"         1.5", 7, 1.5},
        {"          15", 7, 15e-7},
        {"     1.5E+01", 7, 15.0},
        {"      1.5e+1", 7, 15.0},
        {"      1.5D+1", 7, 15.0},
        {"       1.5-3", 7, 1.5e-3},
        {"       1.5+3", 7, 1.5e3},
        {"            ", 7, 0.0},
        {"  -12.345678", 7, -12.345678},
        {" 1 . 5      ", 7, 1.5},
        {"  1.82223000E+01", 8, 18.2223},
        {"-1.82223000E+01", 8, -18.2223},
        {"  .5", 2, 0.5},
        {"  5.", 2, 5.0},
        {"1e-400", 0, 0.0},
    };
    // The comparison is exact, without a tolerance, so a conversion has to give the same double as
    // the literal in the row.
    for (auto& r : rows) EXPECT_EQ(real_in(r.field, r.decimals), r.expected) << r.field;
    EXPECT_EQ(real_in("1.23456789012345678901234567890", 0), 1.2345678901234568);
    // Too large a value is an error, although one too small for a double, such as 1e-400 above,
    // reads as 0.
    for (const char* bad : {"1.5x", "abc", "1..5", "E5", ".", "1.5E", "1.5E+", "--1", "1e999", "-1e400", "1.5E3.0"})
        EXPECT_THROW(real_in(bad, 7), failure) << bad;
    EXPECT_NE(failure_text([] { real_in("1e999", 0); }).find("range of a double"), std::string::npos);
}

// The value starts after leading blanks and ends at a blank, a comma or a slash; what follows is
// ignored, so "12 more text" is 12. Unlike in a fixed field, blanks alone are an error here, and
// so is a comma before the first value.
TEST(ReadFields, FreeFormReadTakesTheFirstValue) {
    struct {
        const char* field;
        double expected;
    } rows[] = {
        {"   -7.5   ", -7.5}, {"   12 more text", 12.0}, {"-76.0107541234", -76.0107541234},
        {"  1.5,2", 1.5},     {"  2.5/", 2.5},           {" -0.4987654D+00 a.u.", -0.4987654},
    };
    for (auto& r : rows) EXPECT_EQ(read_free_real(r.field, test_source), r.expected) << r.field;
    for (const char* bad : {"", "      ", "  abc 1.0", "  ,1.0"})
        EXPECT_THROW(read_free_real(bad, test_source), failure) << bad;
}

TEST(ReadFields, TextFieldsKeepBlanks) {
    text<4> name;
    text<3> res;
    std::string rec = "ATOM      1  O1  WAT     1";
    read_internal(rec, layout::parse("(12X,A4)"), {std::span<char>(name.c)}, test_source);
    read_internal(rec, layout::parse("(17X,A3)"), {std::span<char>(res.c)}, test_source);
    EXPECT_EQ(name.view(), " O1 ");
    EXPECT_EQ(res.view(), "WAT");
    // This record ends before column 13, so the read must overwrite the earlier " O1 " with blanks
    // and not leave it standing.
    read_internal("ATOM", layout::parse("(12X,A4)"), {std::span<char>(name.c)}, test_source);
    EXPECT_EQ(name.view(), "    ");
}

TEST(ReadFields, ConversionErrorsNameTheirSource) {
    // The field's columns, its name where the read gives one, and the kind of number.
    std::string internal = failure_text([] {
        std::int32_t v;
        // The field is columns 23-26, so the message quotes it with its two leading blanks, "
        // x1". The third member of the source is the name that the message gives the value.
        read_internal("ATOM      1  O   WAT    x1", layout::parse("(22X,I4)"), {&v},
                      {"ionic_min.pdb", 4, "a residue number"});
    });
    EXPECT_EQ(internal, "ionic_min.pdb, line 4, columns 23-26: expected a residue number (an integer), found '  x1'");
    std::string unnamed = failure_text([] {
        std::int32_t v;
        read_internal("ATOM      1  O   WAT    x1", layout::parse("(22X,I4)"), {&v}, {"ionic_min.pdb", 4});
    });
    EXPECT_EQ(unnamed, "ionic_min.pdb, line 4, columns 23-26: expected an integer, found '  x1'");

    // Input bytes quoted in a diagnostic cannot break its line or drive a terminal.
    std::string quoted = failure_text([] { real_field(std::string("1\0\x1b[2J\n", 7), 0, test_source); });
    // Of the seven bytes given, the printable 1, [, 2 and J stay as they are, while the NUL, the
    // escape and the line feed each become a backslash, an x and two hex digits.
    EXPECT_NE(quoted.find("'1\\x00\\x1b[2J\\x0a'"), std::string::npos) << quoted;
}

// A blank integer field reads as 0, unless its target must not be blank.
TEST(ReadFields, NonblankIntegerTargetsRefuseBlanks) {
    // Both fields go to the same variable, so the 0 of the second one replaces the 8 of the first.
    // Starting at -1 shows that this 0 was read.
    std::int32_t z = -1;
    read_internal("       8       0", layout::parse("(2I8)"), {nonblank_integer{&z}, nonblank_integer{&z}},
                  test_source);
    EXPECT_EQ(z, 0);
    const std::string text = failure_text([&] {
        // The second field is eight blanks, which a plain integer target would take as 0.
        read_internal("       8        ", layout::parse("(2I8)"), {nonblank_integer{&z}, nonblank_integer{&z}},
                      {"ionic.prmtop", 9, "an atomic number"});
    });
    EXPECT_NE(text.find("ionic.prmtop, line 9, columns 9-16: expected an atomic number (an integer, not blanks)"),
              std::string::npos)
        << text;
}

// Columns 79-80 of a PDB atom record: the formal charge, digit and sign in
// either order; blanks (or a record that ends before them) state none.
TEST(ReadFields, FormalChargeOfColumns79To80) {
    // 78 blanks put whatever is appended at column 79.
    const std::string front(78, ' ');
    // A stated charge of zero and no stated charge are different results: "0+" gives 0, two blanks
    // give nothing.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> stated = {
        {"2+", 2}, {"1-", -1}, {"+2", 2}, {"-1", -1}, {"0+", 0}, {"3-", -3}, {"  ", std::nullopt}};
    for (const auto& [field, charge] : stated)
        EXPECT_EQ(read_formal_charge(front + field, test_source), charge) << field;
    EXPECT_EQ(read_formal_charge(front, test_source), std::nullopt);
    EXPECT_EQ(read_formal_charge("ATOM      1  O   WAT     1", test_source), std::nullopt);
    // Text from column 81 on does not disturb the charge.
    EXPECT_EQ(read_formal_charge(front + "2+ and more", test_source), 2);
    // One digit and one sign are both needed: a lone digit, a lone sign, two digits and two signs
    // are all refused.
    for (const char* field : {"x+", "2 ", " 2", "+ ", "++", "22", "-+", "2", "+"}) {
        const std::string text = failure_text([&] { read_formal_charge(front + field, {"ionic_min.pdb", 7}); });
        EXPECT_NE(text.find("ionic_min.pdb, line 7"), std::string::npos) << text;
        EXPECT_NE(text.find("columns 79-80"), std::string::npos) << text;
        // The closing quote is left out of the search, so the one-character fields match whether
        // or not the message pads them to two columns.
        EXPECT_NE(text.find(std::string("found '") + field), std::string::npos) << text;
    }
}

// Gives each test its own scratch directory, since the framework builds a new fixture object per
// test. `path` turns a name in it into the string that the readers take and their messages quote.
class ReadFile : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string path(const char* name) { return (dir / name).string(); }
};

TEST_F(ReadFile, LayoutRestartsOnTheNextRecord) {
    dir.write("charges",
              "  1.00000000E+00  2.00000000E+00  3.00000000E+00  4.00000000E+00  5.00000000E+00\n"
              "  6.00000000E+00  7.00000000E+00  8.00000000E+00\n"
              "next\n");
    record_reader in(path("charges"));
    std::array<double, 7> q{};
    std::vector<target> targets;
    // The targets point into `q`, so the read stores straight into the array; `q` must outlive
    // them.
    for (double& x : q) targets.push_back(&x);
    read_record(in, layout::parse("(5E16.8)"), targets);
    EXPECT_EQ(q, (std::array<double, 7>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(in.require("x"), "next");
    EXPECT_EQ(in.line(), 3);
}

// The first read takes two of the ten fields and still uses up the record, so the second read
// finds the 9 of the next line and not the 1 that follows on the first.
TEST_F(ReadFile, TwoIntegersOfTenAndTheNextStatement) {
    dir.write("pointers",
              "       3       2       1       0       0       0       0       0       0       0\n"
              "       9\n");
    record_reader in(path("pointers"));
    std::int32_t a = 0, b = 0, c = 0;
    read_record(in, layout::parse("(2I8)"), {&a, &b});
    read_record(in, layout::parse("(10I8)"), {&c});
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 9);
}

TEST_F(ReadFile, SkipReadsAndEmptyListsConsumeOneRecord) {
    dir.write("f", "one\ntwo\nthree\n");
    record_reader in(path("f"));
    skip_record(in);
    // A read with no targets moves on by one record, just as skip_record does, so "three" is next.
    read_record(in, layout::parse("(5E16.8)"), std::span<const target>{});
    EXPECT_EQ(in.require("x"), "three");
    std::string msg = failure_text([&] { skip_record(in); });
    EXPECT_NE(msg.find("line 4"), std::string::npos) << msg;
    EXPECT_NE(msg.find("end of the file"), std::string::npos) << msg;
}

// Each of the first three numbers fills its 12 columns, leaving no blank between them, so the
// record can be split by column but not at blanks.
TEST_F(ReadFile, CoordinatesThatFillTheirColumns) {
    dir.write("c", "-123.4567890-234.5678901-345.6789012   1.0000000   2.0000000   3.0000000\n");
    record_reader in(path("c"));
    std::array<double, 6> x{};
    read_record(in, layout::parse("(6F12.7)"), {&x[0], &x[1], &x[2], &x[3], &x[4], &x[5]});
    EXPECT_EQ(x, (std::array<double, 6>{-123.456789, -234.5678901, -345.6789012, 1, 2, 3}));
}

TEST_F(ReadFile, ConversionErrorNamesFileAndLine) {
    // The first number fills columns 1-12. The second field starts at column 13 and the record
    // ends at column 18, yet the message names the full width of the field, 13-24.
    dir.write("c", "title\n   1.0000000   abc\n");
    record_reader in(path("c"));
    skip_record(in);
    double x = 0, y = 0;
    std::string msg = failure_text([&] { read_record(in, layout::parse("(6F12.7)"), {&x, &y}); });
    EXPECT_NE(msg.find(path("c") + ", line 2"), std::string::npos) << msg;
    EXPECT_NE(msg.find("columns 13-24"), std::string::npos) << msg;
}

// scan_line returns 0 for a line and something else at the end of the file. It fills all 80
// characters, so a shorter line leaves nothing of the one before.
TEST_F(ReadFile, LineScanningPadsCutsAndEnds) {
    std::string hundred(100, 'y');
    dir.write("f", hundred + "\nshort line\n\nwindows\r\nlast without line feed");
    record_reader in(path("f"));
    std::array<char, 80> fline{};
    EXPECT_EQ(scan_line(in, fline), 0);
    EXPECT_EQ(std::string(fline.data(), 80), std::string(80, 'y'));
    // The 20 characters cut from the first line are gone and do not come back as a line of their
    // own.
    EXPECT_EQ(scan_line(in, fline), 0);
    EXPECT_EQ(std::string(fline.data(), 80), "short line" + std::string(70, ' '));
    EXPECT_EQ(scan_line(in, fline), 0);
    EXPECT_EQ(std::string(fline.data(), 80), std::string(80, ' '));
    EXPECT_EQ(scan_line(in, fline), 0);
    // The eighth character is padding; a carriage return kept from the line ending would show up
    // here.
    EXPECT_EQ(std::string(fline.data(), 8), "windows ");
    EXPECT_EQ(scan_line(in, fline), 0);
    EXPECT_EQ(std::string(fline.data(), 22), "last without line feed");
    EXPECT_NE(scan_line(in, fline), 0);
    // Asking again after the end must report the end again.
    EXPECT_NE(scan_line(in, fline), 0);
}

// One record of 300000 bytes and then 50000 short ones check that no record is cut, joined or
// lost, however the reader takes the file in.
TEST_F(ReadFile, VeryLongLinesAndManyRecords) {
    std::string content = std::string(300000, 'z') + "\n";
    for (int n = 0; n < 50000; ++n) content += "record " + std::to_string(n) + "\n";
    dir.write("f", content);
    record_reader in(path("f"));
    std::string_view rec;
    ASSERT_EQ(in.next(rec), record_reader::status::ok);
    EXPECT_EQ(rec.substr(0, 80), std::string(80, 'z'));
    for (int n = 0; n < 50000; ++n) {
        // ASSERT ends the test at the first wrong record, where EXPECT could report thousands.
        ASSERT_EQ(in.next(rec), record_reader::status::ok);
        ASSERT_EQ(rec, "record " + std::to_string(n));
    }
    EXPECT_EQ(in.next(rec), record_reader::status::end);
    // One long line and 50000 records make 50001; the read that met the end is not counted.
    EXPECT_EQ(in.line(), 50001);
}

// Refusal comes from the constructor of the reader, before a record is asked for.
TEST_F(ReadFile, MissingFileAndDirectoryAreRefused) {
    EXPECT_NE(failure_text([&] { record_reader in(path("absent")); }).find("absent"), std::string::npos);
    std::filesystem::create_directory(dir / "sub");
    EXPECT_NE(failure_text([&] {
                  record_reader in(path("sub"));
              }).find("sub: cannot open for reading: expected a regular file, found a directory"),
              std::string::npos);
    // Neither a FIFO nor a device hangs the run: they are refused at once.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // The link leads to a device that delivers bytes without end. The kind that counts is that of
    // the target, not of the link.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    for (const char* name : {"fifo", "zero"})
        EXPECT_NE(failure_text([&] { record_reader in(path(name)); }).find("found another kind of file"),
                  std::string::npos)
            << name;
}

// Absence is the one case that gives nothing. An empty file gives an empty string, and a directory
// or a FIFO is a failure, so a caller cannot take a wrong kind of file for a missing one.
TEST_F(ReadFile, OptionalFileIsNothingWhenAbsentAndItsBytesWhenThere) {
    EXPECT_EQ(read_optional_file(path("absent")), std::nullopt);
    // The length 5 keeps the NUL and the b after it in the content. Carriage return and line feed
    // must come back unchanged, as this read does not split records.
    dir.write("here", std::string("a\r\n\0b", 5));
    EXPECT_EQ(read_optional_file(path("here")), std::string("a\r\n\0b", 5));
    dir.write("empty", "");
    EXPECT_EQ(read_optional_file(path("empty")), std::string());
    std::filesystem::create_directory(dir / "sub");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // No test file is named "absent" here, so the link leads nowhere.
    std::filesystem::create_symlink(dir / "absent", dir / "dangling");
    EXPECT_EQ(failure_text([&] { read_optional_file(path("sub")); }),
              path("sub") + ": cannot open for reading: expected a regular file, found a directory");
    EXPECT_EQ(failure_text([&] { read_optional_file(path("fifo")); }),
              path("fifo") + ": cannot open for reading: expected a regular file, found another kind of file");
    EXPECT_EQ(read_optional_file(path("dangling")), std::nullopt);  // as absent as the file it names
}

TEST(ReadFields, RecordsOfBytesFollowTheRecordRules) {
    using records = std::vector<std::string_view>;
    // No bytes are no records, but a single line feed ends one empty record.
    EXPECT_EQ(records_of(""), records{});
    EXPECT_EQ(records_of("\n"), records{""});
    EXPECT_EQ(records_of("a\nb"), (records{"a", "b"}));  // a last line without a line feed
    // The carriage return before each line feed goes too, so the middle line is an empty record.
    EXPECT_EQ(records_of("a\r\n\r\nb\n"), (records{"a", "", "b"}));
    EXPECT_EQ(records_of("a\rb\r\r\n"), (records{"a\rb\r"}));  // only the carriage return before the line feed goes
}

// Digits are required, and a point needs digits on both sides: "6" and "06.50" are numbers, "6."
// and ".5" are not.
TEST(ReadFields, DecimalNumbersArePlainDigitsWithAnOptionalFraction) {
    struct good_case {
        const char* text;
        double value;
    };
    for (const good_case& c : std::initializer_list<good_case>{{"6.0", 6.0},
                                                               {"6", 6.0},
                                                               {"4.0", 4.0},
                                                               {"06.50", 6.5},
                                                               {"0.1", 0.1},  // the double nearest to 1/10
                                                               {"99", 99.0},
                                                               {"0", 0.0},
                                                               {"12.345678901234567890123", 12.345678901234567}}) {
        const std::optional<double> x = decimal_number(c.text);
        // ASSERT stops the test here, because reading the value of an empty optional on the next
        // line would be undefined.
        ASSERT_TRUE(x.has_value()) << c.text;
        EXPECT_EQ(*x, c.value) << c.text;
    }
    // Signs, exponents, blanks and a decimal comma are refused, as are "inf", "nan" and "0x6",
    // which the C library's strtod would accept.
    for (const char* bad : {"", ".", "6.", ".5", "+6.0", "-6.0", "6e0", "6.0e0", "6,0", " 6.0", "6.0 ", "6.0.0", "6 0",
                            "inf", "nan", "0x6", "six"})
        EXPECT_EQ(decimal_number(bad), std::nullopt) << "'" << bad << "'";
}
