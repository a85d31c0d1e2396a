/*
 * Builds node ids, rects and budgets from plain integers by dereferencing their factories, so
 * every argument must be valid. It also makes seeded random bytes and copies a product's bytes out
 * for comparison.
 */
#pragma once

// Small helpers shared by the runtime and engine fixtures.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "graph/identity.hpp"
#include "store/image_product.hpp"

namespace quilvenor::test_support {

inline graph::NodeId nid(std::uint64_t v) { return *graph::NodeId::make(v); }

inline core::IntRect rect(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
    return *core::IntRect::make(x, y, w, h);
}

inline core::ExecutionBudget budget(std::uint64_t memory, std::uint64_t scratch = 0) {
    core::ExecutionBudget b;
    b.memory_bytes = memory;
    b.scratch_bytes = scratch;
    return b;
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    // Each byte is the low eight bits of one mt19937 output, so the same seed always gives the
    // same sequence.
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

inline std::vector<std::uint8_t> bytes_of(const store::ImageProduct& p) { return {p.bytes().begin(), p.bytes().end()}; }

}  // namespace quilvenor::test_support
