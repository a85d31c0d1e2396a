/*
 * Derives a product key by hashing a fixed label and then, in a fixed order, the graph content
 * identity, node number, each upstream key, the region's origin and extent, the port, the product
 * kind, the format's hash code when there is one, and the quality tier. Reordering these updates
 * or adding a field changes every key.
 */
#include "runtime/product_key.hpp"

namespace quilvenor::runtime::product_key {

ProductKey derive(const core::ContentId& graph, graph::NodeId node, std::span<const ProductKey> upstream,
                  const core::IntRect& region, std::string_view port, const core::ProductSpec& product,
                  core::QualityTier quality) noexcept {
    // The length 22 counts the trailing zero byte, so the label ends with a separator before the
    // graph bytes.
    static constexpr std::string_view label{"QUILVENOR_PRODUCT_KEY\0", 22};
    core::Blake3Hasher hasher;
    hasher.update(label);
    hasher.update(graph.bytes());
    hasher.update_u64_le(node.value());
    // Upstream keys are fed one after another with no count in front, so a source node contributes
    // nothing here.
    for (const auto& key : upstream) hasher.update(key.bytes);
    hasher.update_i64_le(region.x());
    hasher.update_i64_le(region.y());
    hasher.update_u64_le(region.width());
    hasher.update_u64_le(region.height());
    hasher.update(port);
    hasher.update_u8(static_cast<std::uint8_t>(product.kind));
    // A product spec without a format hashes nothing here, not a placeholder byte.
    if (product.format) hasher.update_u8(product.format->hash_code());
    hasher.update_u8(quality);
    return ProductKey{hasher.finalize()};
}

}  // namespace quilvenor::runtime::product_key
