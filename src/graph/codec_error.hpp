#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "graph/definition.hpp"
#include "graph/json_error.hpp"

namespace quilvenor::graph {

enum class GraphCodecErrorKind : std::uint8_t {
    // Not well-formed JSON, or a value without the shape of its wire record.
    json = 0,
    // A wire record breaks a decoding rule.
    invalid = 1,
    // The recomputed content identity differs from the one the text states.
    content_mismatch = 2,
};

// The error of the canonical graph JSON codec, writer and reader alike.
class GraphCodecError {
public:
    [[nodiscard]] static GraphCodecError json(JsonError error) { return GraphCodecError(Value(std::move(error))); }
    [[nodiscard]] static GraphCodecError invalid(GraphRecordError error) { return invalid_text(text(error)); }
    [[nodiscard]] static GraphCodecError invalid(core::IdentityError error) { return invalid_text(core::text(error)); }
    [[nodiscard]] static GraphCodecError invalid(core::ValueError error) { return invalid_text(core::text(error)); }
    [[nodiscard]] static GraphCodecError invalid(core::ProductSpecError error) {
        return invalid_text(core::text(error));
    }
    // `message` is one of the fixed record texts, which outlive every error.
    [[nodiscard]] static GraphCodecError invalid_text(std::string_view message) {
        return GraphCodecError(Value(Invalid{message}));
    }
    [[nodiscard]] static GraphCodecError content_mismatch() { return GraphCodecError(Value(ContentMismatch{})); }

    [[nodiscard]] GraphCodecErrorKind kind() const noexcept {
        return static_cast<GraphCodecErrorKind>(value_.index());
    }
    // The JSON layer's error of a `json` failure, or null.
    [[nodiscard]] const JsonError* json_error() const noexcept { return std::get_if<JsonError>(&value_); }
    // The record text of an `invalid` failure, or empty.
    [[nodiscard]] std::string_view invalid_message() const noexcept {
        const auto* invalid = std::get_if<Invalid>(&value_);
        return invalid ? invalid->message : std::string_view{};
    }

    friend bool operator==(const GraphCodecError&, const GraphCodecError&) = default;

private:
    struct Invalid {
        std::string_view message;
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct ContentMismatch {
        friend bool operator==(const ContentMismatch&, const ContentMismatch&) = default;
    };
    // Alternatives in variant order.
    using Value = std::variant<JsonError, Invalid, ContentMismatch>;
    explicit GraphCodecError(Value value) : value_(std::move(value)) {}

    Value value_;
};

inline constexpr std::string_view content_mismatch_text = "serialized graph content identity does not match its records";

// The inner text: the JSON message with " at line {} column {}", the record
// text, or the content mismatch text.
[[nodiscard]] std::string text(const GraphCodecError& e);

// The text the host sees: "invalid canonical graph JSON: {}" or "invalid
// graph record: {}" around the inner text; a content mismatch as it is.
[[nodiscard]] std::string host_text(const GraphCodecError& e);

}  // namespace quilvenor::graph
