#pragma once

#include <compare>
#include <string>

#include "core/hash.hpp"
#include "core/identity.hpp"

namespace quilvenor::store {

// The 32-byte content hash that names one stored product; the tag keeps raster
// and coverage identities apart. Ordered bytewise, first byte most significant.
template <class Tag>
class RevisionId {
public:
    constexpr RevisionId() noexcept : bytes_{} {}
    constexpr explicit RevisionId(const core::Digest& bytes) noexcept : bytes_(bytes) {}
    // A graph's source node names its revision as a content identity.
    constexpr explicit RevisionId(const core::ContentId& id) noexcept : bytes_(id.bytes()) {}

    [[nodiscard]] constexpr const core::Digest& bytes() const noexcept { return bytes_; }
    [[nodiscard]] constexpr core::ContentId content_id() const noexcept { return core::ContentId(bytes_); }
    // 64 lower-case hexadecimal digits, first byte first.
    [[nodiscard]] std::string to_hex() const { return core::to_hex(bytes_); }

    friend constexpr bool operator==(const RevisionId&, const RevisionId&) = default;
    friend constexpr auto operator<=>(const RevisionId&, const RevisionId&) = default;

private:
    core::Digest bytes_;
};

using RasterRevisionId = RevisionId<struct RasterRevisionTag>;
using CoverageRevisionId = RevisionId<struct CoverageRevisionTag>;

}  // namespace quilvenor::store
