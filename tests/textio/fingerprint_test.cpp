// The input fingerprint: SHA-256 over each file as its size in decimal
// digits, a line feed and its bytes, in the order given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_helpers.hpp"
#include "state/failure.hpp"
#include "state/sha256.hpp"
#include "textio/fingerprint.hpp"

using namespace ionmbe;
using ionmbe::testing::scratch_dir;

TEST(Fingerprint, HexDigitsTwoPerByteHighHalfFirst) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(hex_digits(bytes), "000fa5ff10");
    EXPECT_EQ(hex_digits({}), "");
}

TEST(Fingerprint, EachFileAsItsSizeALineFeedAndItsBytesInOrder) {
    scratch_dir dir;
    const std::string first = "ATOM\n", second(70000, 'x'), empty;
    dir.write("a", first);
    dir.write("b", second);
    dir.write("c", empty);
    const std::vector<std::string> files = {(dir / "a").string(), (dir / "b").string(), (dir / "c").string()};
    const std::string framed = "5\n" + first + "70000\n" + second + "0\n";
    EXPECT_EQ(input_fingerprint(files), hex_digits(sha256().update(framed).finish()));

    // The order of the files counts, and so does where one ends: "ab" and
    // "c" are not "a" and "bc".
    const std::vector<std::string> swapped = {files[1], files[0], files[2]};
    EXPECT_NE(input_fingerprint(swapped), input_fingerprint(files));
    const std::vector<std::string> two = {files[0], files[2]};
    dir.write("a", "ab");
    dir.write("c", "c");
    const std::string ab_c = input_fingerprint(two);
    dir.write("a", "a");
    dir.write("c", "bc");
    EXPECT_NE(input_fingerprint(two), ab_c);
    EXPECT_EQ(input_fingerprint({}), hex_digits(sha256().finish()));
}

TEST(Fingerprint, AFileThatCannotBeReadIsNamed) {
    scratch_dir dir;
    const std::vector<std::string> missing = {(dir / "gone").string()};
    try {
        input_fingerprint(missing);
        FAIL() << "no failure";
    } catch (const failure& e) {
        EXPECT_EQ(std::string(e.what()).find(missing[0] + ": cannot read for the input fingerprint"), 0u) << e.what();
    }
}
