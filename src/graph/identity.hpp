#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilvenor::graph {

// The text producers report when they are handed node identifier 0.
inline constexpr std::string_view node_id_not_positive_text = "node identifier must be positive";

// A node identifier: unsigned 64-bit, never 0; ordered numerically.
class NodeId {
public:
    // Empty for 0; the producer reports node_id_not_positive_text.
    [[nodiscard]] static constexpr std::optional<NodeId> make(std::uint64_t value) noexcept {
        if (value == 0) return std::nullopt;
        return NodeId(value);
    }

    [[nodiscard]] constexpr std::uint64_t value() const noexcept { return value_; }
    // Decimal digits, as diagnostic targets show the node.
    [[nodiscard]] std::string to_string() const { return std::to_string(value_); }

    friend constexpr bool operator==(NodeId, NodeId) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(NodeId, NodeId) noexcept = default;

private:
    constexpr explicit NodeId(std::uint64_t value) noexcept : value_(value) {}

    std::uint64_t value_;
};

}  // namespace quilvenor::graph
