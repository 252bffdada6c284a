// SHA-256 (OpenSSL's) against the standard test vectors of FIPS 180-4 and
// Python's hashlib, and the input fingerprint: SHA-256 over each file as its
// size in decimal digits, a line feed and its bytes, in the order given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textio/fingerprint.hpp"

using namespace ionmbe;

namespace {

std::string digest_of(std::string_view message) { return hex_digits(sha256(message)); }

std::string fingerprint_of(const std::vector<std::string>& files) {
    input_fingerprint f;
    for (const std::string& bytes : files) f.add(bytes);
    return f.hex();
}

}  // namespace

TEST(Sha256, StandardVectors) {
    struct {
        const char* name;
        std::string message;
        const char* digest;
    } rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (auto& r : rows) EXPECT_EQ(digest_of(r.message), r.digest) << r.name;
}

// Every length from 0 to 129 bytes (each side of the padding boundaries at
// 55, 56 and 64 bytes, in one and two blocks), chained into one digest: the
// digest of the 130 digests in order, as Python's hashlib gives it.
TEST(Sha256, EveryLengthAroundTheBlockBoundaries) {
    std::string chain;
    for (int n = 0; n < 130; ++n) {
        std::string message;
        for (int i = 0; i < n; ++i) message += static_cast<char>((i * 7 + n) % 256);
        const sha256_digest d = sha256(message);
        chain.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    EXPECT_EQ(digest_of(chain), "f0a356ea9e6f1782f5f990ba58676d20f035df61db3b6545e977112d486331c9");
}

TEST(Fingerprint, HexDigitsTwoPerByteHighHalfFirst) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(hex_digits(bytes), "000fa5ff10");
    EXPECT_EQ(hex_digits({}), "");
}

TEST(Fingerprint, EachFileAsItsSizeALineFeedAndItsBytesInOrder) {
    const std::string first = "ATOM\n", second(70000, 'x'), empty;
    const std::string framed = "5\n" + first + "70000\n" + second + "0\n";
    EXPECT_EQ(fingerprint_of({first, second, empty}), digest_of(framed));
    // Python: hashlib.sha256(b"3\nabc").hexdigest()
    EXPECT_EQ(fingerprint_of({"abc"}), "b00c078ef550998002854805b6d1fac35a8601ebe3d9a9b32bf6f6157038e1b9");

    // The order of the files counts, and so does where one ends: "ab" and
    // "c" are not "a" and "bc".
    EXPECT_NE(fingerprint_of({second, first, empty}), fingerprint_of({first, second, empty}));
    EXPECT_NE(fingerprint_of({"ab", "c"}), fingerprint_of({"a", "bc"}));
    EXPECT_EQ(fingerprint_of({}), digest_of(""));
}
