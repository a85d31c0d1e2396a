#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quilvenor::graph {

// Syntax failures of the JSON layer, each with its fixed message.
enum class JsonSyntax : std::uint8_t {
    eof_while_parsing_list = 0,
    eof_while_parsing_object = 1,
    eof_while_parsing_string = 2,
    eof_while_parsing_value = 3,
    expected_colon = 4,
    expected_list_comma_or_end = 5,
    expected_object_comma_or_end = 6,
    expected_ident = 7,
    expected_value = 8,
    expected_double_quote = 9,
    invalid_escape = 10,
    invalid_number = 11,
    number_out_of_range = 12,
    invalid_unicode_code_point = 13,
    control_character_in_string = 14,
    key_must_be_a_string = 15,
    lone_leading_surrogate = 16,
    trailing_comma = 17,
    trailing_characters = 18,
    unexpected_end_of_hex_escape = 19,
    recursion_limit_exceeded = 20,
};

[[nodiscard]] std::string_view text(JsonSyntax e) noexcept;

// A failure of the JSON layer: the message, and the line (from 1) and the
// byte column within that line at which it was detected.
struct JsonError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// "{message} at line {line} column {column}".
[[nodiscard]] std::string text(const JsonError& e);

// A failure inside the reader before it is reported. Syntax failures know
// their place at once; record-shape failures get it from the value that
// gives up on them (the last byte consumed by then). The offset counts the
// bytes up to and including the byte at which the failure was detected.
struct JsonFailure {
    std::string message;
    std::optional<std::size_t> offset;
    // Detected where the text ran out rather than at a byte.
    bool at_end = false;
};

template <class T>
using JsonResult = std::expected<T, JsonFailure>;

// Descriptions of an offending value, as the invalid-type and invalid-value
// messages show it.
namespace unexpected {
inline constexpr std::string_view null = "null";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
[[nodiscard]] std::string boolean(bool value);
[[nodiscard]] std::string unsigned_integer(std::uint64_t value);
[[nodiscard]] std::string signed_integer(std::int64_t value);
[[nodiscard]] std::string floating(double value);
[[nodiscard]] std::string string(std::string_view value);
}  // namespace unexpected

// The record-shape messages.
[[nodiscard]] std::string invalid_type_message(std::string_view description, std::string_view expected);
[[nodiscard]] std::string invalid_value_message(std::string_view description, std::string_view expected);
[[nodiscard]] std::string invalid_length_message(std::size_t length, std::string_view expected);
[[nodiscard]] std::string missing_field_message(std::string_view field);
[[nodiscard]] std::string duplicate_field_message(std::string_view field);
[[nodiscard]] std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names);
// "{n} elements in sequence" ("1 element in sequence"): what a held array
// that carries surplus elements was expected to hold.
[[nodiscard]] std::string elements_in_sequence(std::size_t count);

// Shortest round-trip digits: plain decimals with ".0" for integral values
// from 1e-5 up to 1e16, exponent form ("1e300", "1.5e-7") beyond.
[[nodiscard]] std::string format_floating(double value);

}  // namespace quilvenor::graph
