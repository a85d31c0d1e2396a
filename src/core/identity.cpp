/*
 * Validates the text forms of identifiers and builds the typed names from them. Canonical
 * identifiers use '_' while semantic IDs are dot-separated segments that use '-'. Each make
 * factory checks first and constructs only on success. ContentId converts between 64 hex digits
 * and 32 digest bytes in both directions.
 */
#include "core/identity.hpp"

namespace quilvenor::core {

namespace {

constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Either case is accepted; -1 marks a character that is not a hexadecimal digit.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Segments allow '-' where canonical identifiers allow '_'.
bool is_semantic_segment(std::string_view segment) noexcept {
    if (segment.empty() || !is_lower(segment.front())) return false;
    for (char c : segment.substr(1)) {
        if (!is_lower(c) && !is_digit(c) && c != '-') return false;
    }
    return true;
}

}  // namespace

bool is_canonical_identifier(std::string_view text) noexcept {
    if (text.empty() || !is_lower(text.front())) return false;
    for (char c : text.substr(1)) {
        if (!is_lower(c) && !is_digit(c) && c != '_') return false;
    }
    return true;
}

// "a.b-2" splits into "a" and "b-2" and passes; "a" alone fails on has_dot; "a..b", ".a" and "a."
// fail on an empty segment; empty text fails on its first segment.
bool is_semantic_id(std::string_view text) noexcept {
    bool has_dot = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view segment =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_semantic_segment(segment)) return false;
        if (dot == std::string_view::npos) break;
        has_dot = true;
        start = dot + 1;
    }
    return has_dot;
}

std::expected<PortId, ValueError> PortId::make(std::string_view text) {
    if (!is_canonical_identifier(text)) return std::unexpected(ValueError::identifier_not_canonical);
    return PortId(std::string(text));
}

std::expected<ParameterId, ValueError> ParameterId::make(std::string_view text) {
    if (!is_canonical_identifier(text)) return std::unexpected(ValueError::identifier_not_canonical);
    return ParameterId(std::string(text));
}

std::expected<OperationIdentity, IdentityError> OperationIdentity::make(std::string_view id,
                                                                        std::uint32_t version) {
    // The identifier is checked before the version, so an ID and version that are both bad report
    // semantic_id_not_canonical.
    if (!is_semantic_id(id)) return std::unexpected(IdentityError::semantic_id_not_canonical);
    if (version == 0) return std::unexpected(IdentityError::version_not_positive);
    return OperationIdentity(std::string(id), version);
}

std::expected<ContentId, IdentityError> ContentId::parse(std::string_view text) noexcept {
    // The length is checked before any digit is read, so the indexing below stays in bounds.
    if (text.size() != 64) return std::unexpected(IdentityError::content_id_length);
    Digest bytes{};
    for (std::size_t k = 0; k < 32; ++k) {
        const int hi = hex_value(text[2 * k]);
        const int lo = hex_value(text[2 * k + 1]);
        if (hi < 0 || lo < 0) return std::unexpected(IdentityError::content_id_digit);
        // Two digits make one byte, high digit first: "1f" becomes 0x1F.
        bytes[k] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return ContentId(bytes);
}

std::string to_hex(const Digest& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // The string is sized to 64 characters up front so the indexed writes stay in bounds.
    std::string out(64, '0');
    for (std::size_t k = 0; k < 32; ++k) {
        // The high half of each byte comes first: 0xA5 becomes "a5".
        out[2 * k] = digits[bytes[k] >> 4];
        out[2 * k + 1] = digits[bytes[k] & 0xF];
    }
    return out;
}

std::string ContentId::to_hex() const { return core::to_hex(bytes_); }

}  // namespace quilvenor::core
