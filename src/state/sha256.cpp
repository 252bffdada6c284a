/*
 * Hashes a byte stream in 64-byte blocks, folding each into eight 32-bit state words through a
 * compressor chosen once at construction. update passes whole blocks straight from its input and
 * holds an incomplete one in pending_, so pending_size_ stays below 64 between calls. finish sends
 * the padding through update, which empties pending_, and then reads the digest from state_. Both
 * compressors take and leave the state in the order a to h, so the digest does not depend on the
 * choice.
 */
#include "state/sha256.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define IONMBE_SHA_INSTRUCTIONS 1
#endif

namespace ionmbe {

namespace {

// The SHA-instruction compressor reads these with aligned 16-byte loads, which fault on an address
// that is not a multiple of 16.
alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

std::uint32_t big_endian(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

std::uint32_t sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
std::uint32_t sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

// One round, the working variables passed in their roles of that round:
// only d and h take new values, and the caller turns the roles round.
void round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
           std::uint32_t g, std::uint32_t& h, std::uint32_t k_plus_w) {
    // Takes the bit of f where e has a 1, and the bit of g where it has a 0.
    const std::uint32_t choice = g ^ (e & (f ^ g));
    const std::uint32_t majority = (a & b) | (c & (a | b));
    const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + choice + k_plus_w;
    const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + majority;
    d += t1;
    h = t1 + t2;
}

void compress_portable(std::uint32_t* state, const unsigned char* blocks, std::size_t count) {
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = big_endian(blocks + 4 * t);
        for (int t = 16; t < 64; ++t) w[t] = sigma1(w[t - 2]) + w[t - 7] + sigma0(w[t - 15]) + w[t - 16];
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Eight calls bring each variable back to its own role, so no values are moved between
        // rounds: h, just given the new a, comes first in the second call.
        for (int t = 0; t < 64; t += 8) {
            round(a, b, c, d, e, f, g, h, round_constants[t] + w[t]);
            round(h, a, b, c, d, e, f, g, round_constants[t + 1] + w[t + 1]);
            round(g, h, a, b, c, d, e, f, round_constants[t + 2] + w[t + 2]);
            round(f, g, h, a, b, c, d, e, round_constants[t + 3] + w[t + 3]);
            round(e, f, g, h, a, b, c, d, round_constants[t + 4] + w[t + 4]);
            round(d, e, f, g, h, a, b, c, round_constants[t + 5] + w[t + 5]);
            round(c, d, e, f, g, h, a, b, round_constants[t + 6] + w[t + 6]);
            round(b, c, d, e, f, g, h, a, round_constants[t + 7] + w[t + 7]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef IONMBE_SHA_INSTRUCTIONS
// The SHA extensions of x86-64 (SHA-NI): four rounds per pair of
// instructions, about six times the speed of the portable code. The state
// is kept as the two halves ABEF and CDGH that the instructions take.
__attribute__((target("sha,sse4.1"))) void compress_sha_instructions(std::uint32_t* state, const unsigned char* blocks,
                                                                     std::size_t count) {
    // Reverses the bytes within each 32-bit lane: message words are big-endian, x86 loads
    // little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Loading puts a in the lowest lane, while the instructions want a and c in the highest. From
    // the top lane down, abef ends as a, b, e, f and cdgh as c, d, g, h.
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];  // the message words of the last four groups of four rounds
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            // w is a ring: until it is overwritten, this slot holds the words of 16 rounds back.
            __m128i& words = w[group % 4];
            if (group < 4) {
                words =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byte_swap);
            } else {
                const __m128i& last = w[(group + 3) % 4];
                const __m128i seven_back = _mm_alignr_epi8(last, w[(group + 2) % 4], 4);
                // For group 4, words holds message words 0 to 3; msg1 adds sigma0 of 1 to 4,
                // seven_back supplies 9 to 12, and msg2 adds sigma1 of 14 to 17, working out 16
                // and 17 itself.
                words = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) % 4]), seven_back),
                                             last);
            }
            __m128i k_plus_w =
                _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * group)));
            // After two rounds the old ABEF is the new CDGH, so only the new ABEF is computed. The
            // two names are therefore swapped after this line and right again after the second
            // call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k_plus_w);
            // The instruction takes its two round inputs from the low half, so the upper two move
            // down.
            k_plus_w = _mm_shuffle_epi32(k_plus_w, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k_plus_w);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The byte shuffle and alignr need SSSE3, the blend SSE4.1. Their flags are saved before the
// second query overwrites c; if either leaf is unavailable, the answer is false.
bool has_sha_instructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA);
}
#endif

}  // namespace

bool sha256::hardware() {
#ifdef IONMBE_SHA_INSTRUCTIONS
    static const bool has = has_sha_instructions();
    return has;
#else
    return false;
#endif
}

sha256::sha256(engine how) : compress_(compress_portable) {
#ifdef IONMBE_SHA_INSTRUCTIONS
    if (how == engine::fastest && hardware()) compress_ = compress_sha_instructions;
#else
    (void)how;
#endif
}

sha256& sha256::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    if (pending_size_ > 0) {
        // With 60 bytes pending and 10 given, 4 complete the block and the other 6 become the new
        // pending bytes.
        const std::size_t take = std::min(n, pending_.size() - pending_size_);
        std::copy_n(p, take, pending_.begin() + static_cast<long>(pending_size_));
        pending_size_ += take;
        p += take;
        n -= take;
        // Going on with the block still incomplete would set pending_size_ to 0 and lose the bytes
        // held.
        if (pending_size_ < pending_.size()) return *this;
        compress_(state_.data(), pending_.data(), 1);
        pending_size_ = 0;
    }
    // Whole blocks straight from the input, without a copy.
    compress_(state_.data(), p, n / 64);
    p += n / 64 * 64;
    n %= 64;
    std::copy_n(p, n, pending_.begin());
    pending_size_ = n;
    return *this;
}

sha256_digest sha256::finish() {
    // Padding: a one bit, zeros up to 8 bytes short of a block boundary, and
    // the message length in bits, big-endian.
    const std::uint64_t bits = length_ * 8;
    // The longest case is 56 bytes pending: 64 of padding and 8 of length. The bit count is taken
    // beforehand because update adds the tail to length_.
    unsigned char tail[72] = {0x80};
    // With 3 bytes pending pad is 53, and 3 + 53 + 8 = 64. With 60 the length no longer fits, so
    // pad is 60 and the total 128, two blocks.
    const std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;  // the one bit and the zeros
    for (std::size_t k = 0; k < 8; ++k) tail[pad + k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
    update({reinterpret_cast<const char*>(tail), pad + 8});
    sha256_digest digest;
    // State words go out high byte first: digest[5] is state_[1] shifted right by 16.
    for (std::size_t k = 0; k < 32; ++k) digest[k] = static_cast<std::uint8_t>(state_[k / 4] >> (24 - 8 * (k % 4)));
    return digest;
}

}  // namespace ionmbe
