/*
 * Wraps the BLAKE3 C API: a one-shot digest of a span, and the hasher's little-endian integer
 * encoders and finalize.
 */
#include "core/hash.hpp"

namespace quilvenor::core {

Digest blake3_digest(std::span<const std::uint8_t> bytes) noexcept {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    Digest out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

void Blake3Hasher::update_u32_le(std::uint32_t value) noexcept {
    std::uint8_t b[4];
    // The least significant byte goes first, so 0x01020304 is fed as 04 03 02 01 whatever the
    // host's byte order.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    update(b, sizeof b);
}

void Blake3Hasher::update_u64_le(std::uint64_t value) noexcept {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    update(b, sizeof b);
}

Digest Blake3Hasher::finalize() const noexcept {
    Digest out;
    // The C finalize takes a const hasher, so reading the digest leaves the state unchanged and
    // later updates keep extending the same input.
    blake3_hasher_finalize(&hasher_, out.data(), out.size());
    return out;
}

}  // namespace quilvenor::core
