#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string_view>

#include "core/checked.hpp"
#include "store/raster_product.hpp"

namespace quilvenor::store {

enum class StoreError : std::uint8_t {
    retained_bytes_overflow = 0,
};

[[nodiscard]] std::string_view text(StoreError e) noexcept;

// Retains products by revision identity. Entries are never removed, and each
// distinct product is counted once in the retained byte total.
template <class Product>
class SourceStore {
public:
    using Revision = typename Product::Revision;

    // An identity already present keeps the stored product.
    [[nodiscard]] std::expected<Revision, StoreError> insert(Product product) {
        const Revision revision = product.revision();
        if (sources_.contains(revision)) return revision;
        const auto retained = core::checked_add(retained_bytes_, product.byte_length());
        if (!retained) return std::unexpected(StoreError::retained_bytes_overflow);
        sources_.emplace(revision, std::make_shared<const Product>(std::move(product)));
        retained_bytes_ = *retained;
        return revision;
    }

    // The stored product, or null.
    [[nodiscard]] std::shared_ptr<const Product> find(const Revision& revision) const {
        const auto it = sources_.find(revision);
        return it == sources_.end() ? nullptr : it->second;
    }

    [[nodiscard]] const std::map<Revision, std::shared_ptr<const Product>>& sources() const noexcept {
        return sources_;
    }
    [[nodiscard]] std::uint64_t retained_bytes() const noexcept { return retained_bytes_; }

private:
    std::map<Revision, std::shared_ptr<const Product>> sources_;
    std::uint64_t retained_bytes_ = 0;
};

using RasterSourceStore = SourceStore<RasterProduct>;

}  // namespace quilvenor::store
