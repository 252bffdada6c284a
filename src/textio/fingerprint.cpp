/*
 * Computes SHA-256 digests through libcrypto, either of one block of bytes in a single call or of
 * a series of inputs fed to a running context. Each libcrypto result that can report an error goes
 * through one check that turns it into a failure.
 */
#include "textio/fingerprint.hpp"

#include <openssl/evp.h>

#include "state/failure.hpp"

namespace ionmbe {

namespace {

// libcrypto fails only for want of memory or a broken installation.
void check(int ok, const char* what) {
    if (ok != 1) throw failure("SHA-256 of the input fingerprint: ", what, " failed in libcrypto");
}

}  // namespace

sha256_digest sha256(std::string_view bytes) {
    sha256_digest digest{};
    check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr), "EVP_Digest");
    return digest;
}

// Defined here because the header only declares the context type.
void input_fingerprint::free_context::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

input_fingerprint::input_fingerprint() : context_(EVP_MD_CTX_new()) {
    if (!context_) check(0, "EVP_MD_CTX_new");
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

void input_fingerprint::add(std::string_view bytes) {
    // The size keeps the boundaries between inputs: "ab" then "c" is hashed as 2\nab1\nc, "a" then
    // "bc" as 1\na2\nbc.
    const std::string size = std::to_string(bytes.size()) + '\n';
    check(EVP_DigestUpdate(context_.get(), size.data(), size.size()), "EVP_DigestUpdate");
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()), "EVP_DigestUpdate");
}

std::string input_fingerprint::hex() {
    sha256_digest digest{};
    check(EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr), "EVP_DigestFinal_ex");
    return hex_digits(digest);
}

std::string hex_digits(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) {
        // 0xaf gives 10, then 15: "af".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace ionmbe
