#pragma once
// SHA-256 (FIPS 180-4), streaming: feed the bytes in any number of pieces,
// then take the digest once.
#include <array>
#include <cstdint>
#include <string_view>

namespace ionmbe {

using sha256_digest = std::array<std::uint8_t, 32>;

class sha256 {
public:
    sha256& update(std::string_view bytes);
    // The digest of every byte given so far. The object is spent afterwards:
    // update and finish may not be called again.
    sha256_digest finish();

private:
    void compress(const unsigned char* block);  // one 64-byte block into state_
    std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> pending_{};  // the start of an incomplete block
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;  // bytes given so far
};

}  // namespace ionmbe
