#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/identity.hpp"
#include "core/parameter.hpp"
#include "core/product.hpp"
#include "graph/definition.hpp"

namespace quilvenor::graph::normalization {

// Appends the fixed-width little-endian fields of the content-identity normal
// form to one growing buffer. Every text and byte list carries its length,
// so no two record sets share a byte string.
class Encoder {
public:
    void byte(std::uint8_t value) { bytes_.push_back(value); }
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void text(std::string_view value);
    void count(std::size_t entries) { u64(entries); }
    void bytes(std::span<const std::uint8_t> value);
    void product_spec(const core::ProductSpec& spec);

    // A tag byte (the parameter type code), then the payload.
    void parameter_value(const core::ParameterValue& value);
    // A count, then each record's kind and payload in stored order.
    void unknown_records(const UnknownRecords& records);

    [[nodiscard]] std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The byte string hashed for a graph's content identity: schema version and
// records; revision identifier and authoring stay out.
[[nodiscard]] std::vector<std::uint8_t> normal_form(std::uint32_t schema_version, const GraphRecords& records);

// One-shot BLAKE3 of the normal form.
[[nodiscard]] core::ContentId content_id(std::uint32_t schema_version, const GraphRecords& records);

}  // namespace quilvenor::graph::normalization
