#pragma once
// SHA-256 (FIPS 180-4), streaming: feed the bytes in any number of pieces,
// then take the digest once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ionmbe {

using sha256_digest = std::array<std::uint8_t, 32>;

class sha256 {
public:
    // How the blocks are compressed: with the processor's SHA instructions
    // where it has them (x86-64), else in portable code; or always in
    // portable code (for the tests of that code on any processor).
    enum class engine { fastest, portable };
    explicit sha256(engine how = engine::fastest);

    sha256& update(std::string_view bytes);
    // The digest of every byte given so far. The object is spent afterwards:
    // update and finish may not be called again.
    sha256_digest finish();

    // Whether engine::fastest uses the processor's SHA instructions here.
    static bool hardware();

    using compressor = void (*)(std::uint32_t* state, const unsigned char* blocks, std::size_t count);

private:
    compressor compress_;
    std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<unsigned char, 64> pending_{};  // the start of an incomplete block
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;  // bytes given so far
};

}  // namespace ionmbe
