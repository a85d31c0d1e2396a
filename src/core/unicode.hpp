#pragma once

#include <string_view>

namespace quilvenor::core {

// Strips leading and trailing characters with the Unicode White_Space
// property from UTF-8 text. Bytes that do not decode are not white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

[[nodiscard]] inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace quilvenor::core
