#include "core/unicode.hpp"

#include <cstdint>

namespace quilvenor::core {

namespace {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length in bytes of the white-space character starting at text[i], or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) noexcept {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = b(i);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    std::size_t len;
    char32_t c;
    if ((lead & 0xE0) == 0xC0) {
        len = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        c = lead & 0x0F;
    } else {
        return 0;  // every white-space character beyond ASCII takes two or three bytes
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        c = c << 6 | (b(i + k) & 0x3F);
    }
    // Overlong forms are not characters.
    if (c < (len == 2 ? 0x80u : 0x800u)) return 0;
    return is_white_space(c) ? len : 0;
}

// Length of the white-space character ending just before text[end], or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const std::uint8_t lead = static_cast<std::uint8_t>(text[end - len]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        return white_space_at(text.substr(0, end), end - len) == len ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = white_space_before(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace quilvenor::core
