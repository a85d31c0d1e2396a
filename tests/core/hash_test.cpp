/*
 * Tests the BLAKE3 helpers: fixed digests, incremental hashing against one-shot hashing, and
 * little-endian integer updates.
 */
#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/identity.hpp"

namespace quilvenor::core {
namespace {

TEST(Blake3, KnownDigests) {
    EXPECT_EQ(to_hex(blake3_digest({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(to_hex(blake3_digest(abc)), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, IncrementalPiecesMatchOneShot) {
    std::vector<std::uint8_t> data(300 * 1024 + 17);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    Blake3Hasher hasher;
    std::size_t offset = 0;
    // Pieces of 1, 4, 13, 40 and more bytes split the data at uneven offsets, and the last piece
    // is cut to the bytes that remain.
    for (std::size_t piece = 1; offset < data.size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, data.size() - offset);
        hasher.update(data.data() + offset, n);
        offset += n;
    }
    EXPECT_EQ(hasher.finalize(), blake3_digest(data));
}

TEST(Blake3, LittleEndianIntegers) {
    Blake3Hasher a;
    a.update_u32_le(0x04030201u);
    a.update_u64_le(0x0c0b0a0908070605ull);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Integers are fed least significant byte first, so the two updates equal hashing the bytes 1
    // through 12.
    EXPECT_EQ(a.finalize(), blake3_digest(bytes));
}

}  // namespace
}  // namespace quilvenor::core
