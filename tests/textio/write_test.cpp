// Output records: every descriptor and the free-form rules, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "state/failure.hpp"
#include "textio/layout.hpp"
#include "textio/write.hpp"

using namespace ionmbe;

namespace {

// These wrappers append to an empty string, so the result is exactly the field that one put_
// function adds.
std::string fixed(double v, int w, int d) {
    std::string s;
    put_fixed(s, v, w, d);
    return s;
}

// m is the least number of digits, filled with zeros: 7 with w = 3 and m = 3 gives "007". With m =
// 0 there is no such filling.
std::string integer(int v, int w, int m = 0) {
    std::string s;
    put_integer(s, v, w, m);
    return s;
}

// Text is set to the right of its field and cut at the end when too long; width 0 takes the text
// as it is.
std::string text(std::string_view v, int w) {
    std::string s;
    put_text(s, v, w);
    return s;
}

std::string free_real(double v) {
    std::string s;
    put_free_real(s, v);
    return s;
}

}  // namespace

// Numbers stand at the right of the field, and one that does not fit turns the whole field into
// stars. The sign takes a column: -100 fills four, -1000 would need five.
TEST(WriteFields, IntegerExamples) {
    struct {
        int value, width, digits;
        const char* expected;
    } rows[] = {
        {-1, 3, 0, " -1"},     {0, 3, 0, "  0"}, {12, 4, 0, "  12"}, {1234, 3, 0, "***"}, {-100, 4, 0, "-100"},
        {-1000, 4, 0, "****"}, {7, 3, 3, "007"}, {123, 3, 3, "123"}, {1000, 3, 3, "***"}, {100, 4, 0, " 100"},
    };
    for (auto& r : rows) EXPECT_EQ(integer(r.value, r.width, r.digits), r.expected) << r.value;
}

// With eight decimals 12345.6 fills all 14 columns, and a sign or a sixth integer digit overflows
// them. A zero before the point is given up when space is short: 0.5 is ".50" in three columns,
// but in two even that does not fit. A negative value that rounds to zero loses its sign.
TEST(WriteFields, FixedExamples) {
    struct {
        double value;
        int width, decimals;
        const char* expected;
    } rows[] = {
        {1.5, 14, 8, "    1.50000000"},
        {-0.25, 14, 8, "   -0.25000000"},
        {12345.6, 14, 8, "12345.60000000"},
        {123456.7, 14, 8, "**************"},
        {-12345.6, 14, 8, "**************"},
        {-1234.5, 14, 8, "-1234.50000000"},
        {-0.000000001, 14, 8, "    0.00000000"},
        {-0.0, 14, 8, "    0.00000000"},
        {-76.01075412, 16, 8, "    -76.01075412"},
        {-152.0215082468, 16, 10, " -152.0215082468"},
        {0.5, 3, 2, ".50"},
        {-0.5, 4, 2, "-.50"},
        {-0.5, 5, 2, "-0.50"},
        {0.5, 2, 2, "**"},
        {9999999.4, 16, 8, "9999999.40000000"},
        {-999999.4, 16, 8, "-999999.40000000"},
        {-9999999.4, 16, 8, "****************"},
        {99999.5, 16, 10, "99999.5000000000"},
        {-10000.0, 16, 10, "****************"},
        {99999.999999996, 14, 8, "**************"},  // rounds up to six integer digits
        {2.4, 4, 0, "  2."},
        {-2.5, 4, 0, " -2."},
        {-0.4, 4, 0, "  0."},
        {INFINITY, 14, 8, "**************"},
        {NAN, 16, 8, "****************"},
    };
    for (auto& r : rows) EXPECT_EQ(fixed(r.value, r.width, r.decimals), r.expected) << r.value;
}

TEST(WriteFields, TextExamples) {
    EXPECT_EQ(text("QM energy=", 16), "      QM energy=");
    EXPECT_EQ(text("ion", 11), "        ion");
    EXPECT_EQ(text("  1", 3), "  1");
    EXPECT_EQ(text("abcdef", 3), "abc");
    EXPECT_EQ(text("g09 ion007.gjf", 0), "g09 ion007.gjf");
}

// fixed_text has no field width, so there is no padding and no overflow, but rounding to zero
// drops the sign here too.
TEST(WriteFields, FixedTextForDiagnostics) {
    EXPECT_EQ(fixed_text(0.8, 4), "0.8000");
    EXPECT_EQ(fixed_text(-1.5, 4), "-1.5000");
    EXPECT_EQ(fixed_text(0.05, 2), "0.05");
    EXPECT_EQ(fixed_text(-0.00001, 4), "0.0000");
    EXPECT_EQ(fixed_text(123456.789, 1), "123456.8");
}

// Values from 0.1 up to below 1e15 are written with 15 significant digits and no exponent; the
// others, zero included, get an exponent of three digits. The form is chosen after rounding:
// 0.09999999999999999 becomes 0.100000000000000. The plain form ends in five blanks, the room of
// an exponent such as E-002, so both take 24 columns.
TEST(WriteFields, FreeFormReals) {
    struct {
        double value;
        const char* expected;
    } rows[] = {
        {1.0, "   1.00000000000000     "},
        {-228.061987654321, "  -228.061987654321     "},
        {-76.0107541234, "  -76.0107541234000     "},
        {0.5, "  0.500000000000000     "},
        {0.09999999999999999, "  0.100000000000000     "},
        {0.0999999999999995, "  9.999999999999951E-002"},
        {0.0123, "  1.230000000000000E-002"},
        {-0.0215, " -2.150000000000000E-002"},
        {0.0, "  0.000000000000000E+000"},
        {-0.0, "  0.000000000000000E+000"},
        {1e15, "  1.000000000000000E+015"},
        {999999999999999.0, "   999999999999999.     "},
        {-8.765430000011065e-3, " -8.765430000011065E-003"},
        {-152.06149115, "  -152.061491150000     "},
        {1e-300, "  1.000000000000000E-300"},
        {-1.5e300, " -1.500000000000000E+300"},
    };
    for (auto& r : rows) {
        std::string s = free_real(r.value);
        EXPECT_EQ(s, r.expected) << r.value;
        EXPECT_EQ(s.size(), 24u);
    }
}

TEST(WriteRecords, FreeFormRecords) {
    EXPECT_EQ(free_record({}), " \n");
    EXPECT_EQ(free_record({std::string_view("%nproc=6")}), " %nproc=6\n");
    std::string r = free_record({std::string_view("QM one body energy:"), 1.0});
    EXPECT_EQ(r, " QM one body energy:   1.00000000000000     \n");
    // One leading blank, 19 characters of text and 24 for the real make 44, plus the line feed.
    EXPECT_EQ(r.size(), 44u + 1);
    EXPECT_EQ(free_record({std::string_view("The double counting ele (au):"), 0.0}),
              " The double counting ele (au):  0.000000000000000E+000\n");
}

TEST(WriteRecords, FixedRecordsKeepTheirColumns) {
    layout monomer = layout::parse("(A3,I4,1X,A16,F16.8,A15,F16.8,1X,F16.8)");
    // Seven values fill nine descriptors, because 1X only puts a blank and takes no value. The
    // widths add up to 88 columns.
    std::string r = record(monomer, {std::string_view("H2O"), 1, std::string_view("QM energy="), -76.53748191,
                                     std::string_view(",charge energy="), -0.51234567, -76.02513624});
    EXPECT_EQ(r, "H2O   1       QM energy=    -76.53748191,charge energy=     -0.51234567     -76.02513624\n");
    EXPECT_EQ(r.size(), 88u + 1);

    layout pair = layout::parse("(A3,1X,2I4,A20,4F16.10)");
    // -10000.5 with ten decimals needs 17 characters and F16.10 has 16. Only that field turns to
    // stars, and the ones after it keep their columns.
    r = record(pair, {std::string_view("ion"), 1, 2, std::string_view("two body interaction"), -0.00876543, -10000.5,
                      -76.02513624, -76.03635491});
    EXPECT_EQ(r, "ion    1   2two body interaction   -0.0087654300****************  -76.0251362400  -76.0363549100\n");

    layout charge_mult = layout::parse("(I3,A3)");
    EXPECT_EQ(record(charge_mult, {-1, std::string_view("  1")}), " -1  1\n");
    EXPECT_EQ(record(charge_mult, {0, std::string_view("  1")}), "  0  1\n");

    layout atom = layout::parse("(A1,4X,3F14.8)");
    EXPECT_EQ(record(atom, {std::string_view("O"), 1.5, -123456.0, 0.0}),
              "O        1.50000000**************    0.00000000\n");
}

// A record fails when it has fewer values than the layout asks for, or a real where an integer
// belongs. A free-form record takes texts and reals, not an integer.
TEST(WriteRecords, ItemsMustMatchTheLayout) {
    layout form = layout::parse("(I3,A3)");
    EXPECT_THROW(record(form, {1}), failure);
    EXPECT_THROW(record(form, {1.0, std::string_view("  1")}), failure);
    EXPECT_THROW(free_record({1}), failure);
}

TEST(Layout, ParsesRepeatsAndRejectsMalformed) {
    layout form = layout::parse("(A3,1X,2I4,A20,4F16.10)");
    // Repeats are expanded: 2I4 becomes two items and 4F16.10 four, which makes nine.
    // data_descriptors leaves out the 1X and so is 8.
    EXPECT_EQ(form.items.size(), 9u);
    EXPECT_EQ(form.data_descriptors, 8);
    EXPECT_EQ(form.items[1].kind, descriptor::X);
    EXPECT_EQ(form.items[8].decimals, 10);
    EXPECT_EQ(layout::parse("(5E16.8)").data_descriptors, 5);
    EXPECT_EQ(layout::parse("(A)").items[0].width, 0);
    for (const char* bad : {"", "()", "(I)", "(F12)", "(Q3)", "(I3,)", "A3", "(X)", "(A3.2)"})
        EXPECT_THROW(layout::parse(bad), failure) << bad;
}

namespace {

// Fw.d text of a double by exact integer arithmetic on its binary expansion,
// rounding half to even: the reference that put_fixed must match.
std::string exact_fixed(double value, int decimals) {
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent);
    // frexp gives a fraction in [0.5, 1), or 0 for zero. A double has 53 significant bits, so
    // multiplying by 2^53 yields a whole number and loses nothing.
    unsigned __int128 mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 53));
    exponent -= 53;  // |value| = mantissa * 2^exponent
    unsigned __int128 scaled = mantissa;
    // The mantissa is below 2^53 and 10^10 below 2^34, so with up to ten decimals the product
    // stays under 2^87 and fits in 128 bits.
    for (int k = 0; k < decimals; ++k) scaled *= 10;
    unsigned __int128 q;
    if (exponent >= 0) {
        // The shift must not push bits past 128. The tests below pass only values under 2^31,
        // whose exponent is negative here, so they go through the right shift.
        q = scaled << exponent;
    } else if (-exponent >= 127) {
        // With ten decimals scaled is under 2^87, while half a unit would be at least 2^126.
        q = 0;  // far below half a unit of the last place
    } else {
        int shift = -exponent;
        q = scaled >> shift;
        unsigned __int128 rest = scaled - (q << shift);
        // The bits shifted out are compared with half a unit of the last place. At two decimals
        // 0.125 leaves 12 and exactly half, and 12 is even and stays; 0.375 leaves 37 and half,
        // which goes up to 38.
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    std::string digits;
    // Digits come out lowest first and are put in front. The loop runs at least once, so zero
    // gives "0"; the padding after it ensures one digit before the point.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(q % 10)));
        q /= 10;
    } while (q > 0);
    while (static_cast<int>(digits.size()) <= decimals) digits.insert(digits.begin(), '0');
    std::string out = digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
    // A value that rounds to zero carries no minus sign, the same rule that put_fixed keeps.
    bool zero = out.find_first_not_of("0.") == std::string::npos;
    return (value < 0 && !zero ? "-" : "") + out;
}

// The text must hold something other than blanks, or find_first_not_of gives npos and substr
// throws.
std::string trimmed(const std::string& s) { return s.substr(s.find_first_not_of(' ')); }

}  // namespace

TEST(WriteFields, FixedRoundingMatchesExactArithmetic) {
    // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
    std::mt19937_64 random(20261222);
    std::uniform_int_distribution<int> exponent(-40, 22);
    std::uniform_int_distribution<std::uint64_t> bits(0, (std::uint64_t{1} << 53) - 1);
    const int decimal_sets[] = {8, 10};
    long checked = 0;
    for (int d : decimal_sets) {
        for (int n = 0; n < 200000; ++n) {
            // The magnitude is below 2^22, seven integer digits. Width 40 therefore leaves ample
            // room: no stars and no dropped zero, so that only the rounding is compared.
            double v = std::ldexp(static_cast<double>(bits(random)), exponent(random) - 53);
            if (n % 2) v = -v;
            ASSERT_EQ(trimmed(fixed(v, 40, d)), exact_fixed(v, d)) << v;
            ++checked;
        }
        // Exact decimal ties: odd multiples of 2^-(d+1) end in a 5 at place d+1.
        for (int n = 0; n < 100000; ++n) {
            // For d = 8 the smallest tie is 2^-9 = 0.001953125, whose ninth and last decimal is
            // the 5. The shift by 14 keeps the odd factor below 2^40, so the double holds it
            // exactly.
            double v = std::ldexp(static_cast<double>(2 * (bits(random) >> 14) + 1), -(d + 1));
            if (n % 2) v = -v;
            ASSERT_EQ(trimmed(fixed(v, 40, d)), exact_fixed(v, d)) << v;
            ++checked;
        }
    }
    // Two settings of d, each with 200000 random values and 100000 ties.
    EXPECT_EQ(checked, 600000);
    EXPECT_EQ(fixed(0.125, 5, 2), " 0.12");  // tie to even
    EXPECT_EQ(fixed(0.375, 5, 2), " 0.38");
}

TEST(WriteFields, FixedFieldWidthsAgreeWithExactText) {
    // The same values through the field widths the program writes.
    std::mt19937_64 random(7);
    // Values up to 2e5 have six integer digits, which overflow F14.8, so the stars are tested
    // along with the numbers.
    std::uniform_real_distribution<double> value(-2e5, 2e5);
    struct {
        int w, d;
    } fields[] = {{14, 8}, {16, 8}, {16, 10}};
    for (auto f : fields) {
        for (int n = 0; n < 50000; ++n) {
            // Dividing by 1 up to 10^6 in turn spreads the magnitudes, the smallest group lying
            // within 0.2 of zero.
            double v = value(random) / std::pow(10.0, n % 7);
            std::string exact = exact_fixed(v, f.d);
            // The reference text always has a digit before the point. A lone zero there is removed
            // only when the text is too wide, as a field does; with a minus sign it is the second
            // character.
            if (exact.starts_with("0.") && static_cast<int>(exact.size()) > f.w) exact.erase(0, 1);
            if (exact.starts_with("-0.") && static_cast<int>(exact.size()) > f.w) exact.erase(1, 1);
            // What is still too wide becomes w stars, and the rest is padded on the left to
            // exactly w columns.
            std::string expected = static_cast<int>(exact.size()) > f.w
                                       ? std::string(static_cast<std::size_t>(f.w), '*')
                                       : std::string(static_cast<std::size_t>(f.w) - exact.size(), ' ') + exact;
            ASSERT_EQ(fixed(v, f.w, f.d), expected) << v;
        }
    }
}
