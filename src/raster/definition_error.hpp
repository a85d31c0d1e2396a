#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/descriptor.hpp"
#include "core/error.hpp"

namespace quilvenor::raster {

// Why an operation constructor refused to build its operation; shows the
// carried error's text unchanged.
struct OperationDefinitionError {
    std::variant<core::IdentityError, core::ValueError, core::DescriptorError> error;

    [[nodiscard]] std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(error.index()); }
    [[nodiscard]] std::string_view text() const noexcept {
        return std::visit([](const auto& e) { return core::text(e); }, error);
    }

    friend bool operator==(const OperationDefinitionError&, const OperationDefinitionError&) = default;
};

}  // namespace quilvenor::raster
