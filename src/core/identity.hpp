#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/hash.hpp"

namespace quilvenor::core {

// Non-empty; a-z first, then a-z, 0-9 or '_'. Ports, parameters, graph names
// and enum cases all follow it.
[[nodiscard]] bool is_canonical_identifier(std::string_view text) noexcept;

// Dot-separated segments (at least two), each a-z first, then a-z, 0-9 or '-'.
[[nodiscard]] bool is_semantic_id(std::string_view text) noexcept;

// An owned canonical identifier; the tag keeps ports, parameters and graph
// names apart as types. Ordered as byte strings, a prefix first.
template <class Tag>
class CanonicalName {
public:
    [[nodiscard]] const std::string& str() const noexcept { return text_; }
    [[nodiscard]] std::string_view view() const noexcept { return text_; }

    friend bool operator==(const CanonicalName&, const CanonicalName&) = default;
    friend std::strong_ordering operator<=>(const CanonicalName& a, const CanonicalName& b) noexcept {
        return a.text_.compare(b.text_) <=> 0;
    }

protected:
    explicit CanonicalName(std::string text) : text_(std::move(text)) {}

private:
    std::string text_;
};

class PortId : public CanonicalName<struct PortIdTag> {
public:
    // A port that breaks the rule reports the parameter identifier text.
    [[nodiscard]] static std::expected<PortId, ValueError> make(std::string_view text);

private:
    using CanonicalName::CanonicalName;
};

class ParameterId : public CanonicalName<struct ParameterIdTag> {
public:
    [[nodiscard]] static std::expected<ParameterId, ValueError> make(std::string_view text);

private:
    using CanonicalName::CanonicalName;
};

// Semantic identifier plus a positive version; ordered by identifier bytes,
// then version.
class OperationIdentity {
public:
    [[nodiscard]] static std::expected<OperationIdentity, IdentityError> make(std::string_view id,
                                                                              std::uint32_t version);

    [[nodiscard]] const std::string& id() const noexcept { return id_; }
    [[nodiscard]] std::uint32_t version() const noexcept { return version_; }

    friend bool operator==(const OperationIdentity&, const OperationIdentity&) = default;
    friend std::strong_ordering operator<=>(const OperationIdentity& a, const OperationIdentity& b) noexcept {
        if (auto c = a.id_.compare(b.id_) <=> 0; c != 0) return c;
        return a.version_ <=> b.version_;
    }

private:
    OperationIdentity(std::string id, std::uint32_t version) : id_(std::move(id)), version_(version) {}

    std::string id_;
    std::uint32_t version_;
};

// A 32-byte BLAKE3 digest naming graph contents or a source revision.
class ContentId {
public:
    constexpr ContentId() noexcept : bytes_{} {}
    constexpr explicit ContentId(const Digest& bytes) noexcept : bytes_(bytes) {}

    // 64 hexadecimal digits, either case.
    [[nodiscard]] static std::expected<ContentId, IdentityError> parse(std::string_view text) noexcept;

    [[nodiscard]] const Digest& bytes() const noexcept { return bytes_; }
    // 64 lower-case hexadecimal digits, first byte first.
    [[nodiscard]] std::string to_hex() const;

    friend bool operator==(const ContentId&, const ContentId&) = default;
    friend auto operator<=>(const ContentId&, const ContentId&) = default;

private:
    Digest bytes_;
};

// Lower-case hexadecimal text of any digest.
[[nodiscard]] std::string to_hex(const Digest& bytes);

}  // namespace quilvenor::core
