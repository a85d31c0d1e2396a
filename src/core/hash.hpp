/*
 * Declares the BLAKE3 tools: a 32-byte Digest, a one-shot digest function and an incremental
 * hasher that feeds bytes, text and fixed-width integers into one stream before finalize.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

namespace quilvenor::core {

using Digest = std::array<std::uint8_t, 32>;

// One-shot BLAKE3 digest of a byte string.
[[nodiscard]] Digest blake3_digest(std::span<const std::uint8_t> bytes) noexcept;

// Incremental BLAKE3: feed pieces with update, read the digest with finalize.
class Blake3Hasher {
public:
    // The state is initialized on construction, so a fresh hasher finalizes to the digest of the
    // empty input.
    Blake3Hasher() noexcept { blake3_hasher_init(&hasher_); }

    void update(const void* data, std::size_t size) noexcept { blake3_hasher_update(&hasher_, data, size); }
    void update(std::span<const std::uint8_t> bytes) noexcept { update(bytes.data(), bytes.size()); }
    // Text is hashed as raw bytes with no length prefix, so updating with "ab" then "c" gives the
    // same digest as "a" then "bc".
    void update(std::string_view text) noexcept { update(text.data(), text.size()); }
    void update_u8(std::uint8_t value) noexcept { update(&value, 1); }
    void update_u32_le(std::uint32_t value) noexcept;
    void update_u64_le(std::uint64_t value) noexcept;
    // Hashes the two's-complement bit pattern, so -1 feeds eight 0xFF bytes.
    void update_i64_le(std::int64_t value) noexcept { update_u64_le(static_cast<std::uint64_t>(value)); }

    [[nodiscard]] Digest finalize() const noexcept;

private:
    blake3_hasher hasher_;
};

}  // namespace quilvenor::core
