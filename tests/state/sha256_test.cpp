// SHA-256 against the standard test vectors of FIPS 180-4, and its
// streaming: the digest does not depend on how the bytes are cut into pieces.
// Each test runs both ways of compressing the blocks: the fastest one of this
// processor (its SHA instructions where it has them) and the portable one.
#include <gtest/gtest.h>

#include <string>

#include "state/sha256.hpp"
#include "textio/fingerprint.hpp"

using namespace ionmbe;

namespace {

constexpr sha256::engine engines[] = {sha256::engine::fastest, sha256::engine::portable};

std::string digest_of(std::string_view message, sha256::engine how) {
    return hex_digits(sha256(how).update(message).finish());
}

const char* name_of(sha256::engine how) {
    if (how == sha256::engine::portable) return "portable";
    return sha256::hardware() ? "SHA instructions" : "fastest (portable here)";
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
    for (sha256::engine how : engines)
        for (auto& r : rows) EXPECT_EQ(digest_of(r.message, how), r.digest) << r.name << ", " << name_of(how);
}

// Every length from 0 to 129 bytes (each side of the padding boundaries at
// 55, 56 and 64 bytes, in one and two blocks), chained into one digest: the
// digest of the 130 digests in order, as Python's hashlib gives it.
TEST(Sha256, EveryLengthAroundTheBlockBoundaries) {
    for (sha256::engine how : engines) {
        sha256 chain(how);
        for (int n = 0; n < 130; ++n) {
            std::string message;
            for (int i = 0; i < n; ++i) message += static_cast<char>((i * 7 + n) % 256);
            const sha256_digest d = sha256(how).update(message).finish();
            chain.update({reinterpret_cast<const char*>(d.data()), d.size()});
        }
        EXPECT_EQ(hex_digits(chain.finish()), "f0a356ea9e6f1782f5f990ba58676d20f035df61db3b6545e977112d486331c9")
            << name_of(how);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 31 % 251);
    for (sha256::engine how : engines) {
        const std::string whole = digest_of(message, how);
        for (std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 999}) {
            sha256 hash(how);
            for (std::size_t at = 0; at < message.size(); at += piece)
                hash.update(std::string_view(message).substr(at, piece));
            EXPECT_EQ(hex_digits(hash.finish()), whole) << "pieces of " << piece << ", " << name_of(how);
        }
        sha256 with_empty_pieces(how);
        with_empty_pieces.update("").update(message.substr(0, 10)).update("").update(message.substr(10));
        EXPECT_EQ(hex_digits(with_empty_pieces.finish()), whole) << name_of(how);
    }
    EXPECT_EQ(digest_of(message, sha256::engine::fastest), digest_of(message, sha256::engine::portable));
}
