#pragma once

#include <compare>
#include <span>
#include <string>
#include <string_view>

#include "core/descriptor.hpp"
#include "core/geometry.hpp"
#include "core/hash.hpp"
#include "core/identity.hpp"
#include "core/product.hpp"
#include "graph/identity.hpp"

namespace quilvenor::runtime {

// What a product means (graph, node, inputs, region, port, type, quality),
// never its bytes.
struct ProductKey {
    core::Digest bytes{};

    // 64 lower-case hexadecimal digits, first byte first.
    [[nodiscard]] std::string to_hex() const { return core::to_hex(bytes); }

    friend constexpr bool operator==(const ProductKey&, const ProductKey&) = default;
    friend constexpr auto operator<=>(const ProductKey&, const ProductKey&) = default;
};

namespace product_key {

// Upstream keys in the order the operation returned its input demands; none
// for a source node.
[[nodiscard]] ProductKey derive(const core::ContentId& graph, graph::NodeId node, std::span<const ProductKey> upstream,
                                const core::IntRect& region, std::string_view port, const core::ProductSpec& product,
                                core::QualityTier quality) noexcept;

}  // namespace product_key
}  // namespace quilvenor::runtime
