#pragma once
// The fingerprint of a run's inputs: one SHA-256 over the input files the
// run read, in the order it read them, each given as its size in bytes in
// decimal digits, a line feed, and its bytes. The job files are a function
// of those bytes, so the one digest stands for all of them. The hashing is
// OpenSSL's (libcrypto).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace ionmbe {

using sha256_digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `bytes`.
sha256_digest sha256(std::string_view bytes);

// The fingerprint, fed with each input's bytes as the run reads them: the
// bytes that were parsed are the bytes that are hashed.
class input_fingerprint {
public:
    input_fingerprint();
    // One more input file, whole.
    void add(std::string_view bytes);
    // 64 lower-case hex digits over every file added so far. The object is
    // spent afterwards: add and hex may not be called again.
    std::string hex();

private:
    struct free_context {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, free_context> context_;
};

// Bytes as lower-case hex digits, two per byte, high half first.
std::string hex_digits(std::span<const std::uint8_t> bytes);

}  // namespace ionmbe
