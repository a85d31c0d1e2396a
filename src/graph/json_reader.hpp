#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/json_content.hpp"
#include "graph/json_error.hpp"

namespace quilvenor::graph {

// A forward-only pull reader over UTF-8 JSON text. It offers the tokens one
// at a time; the wire readers decide what each value must be. White space is
// exactly space, tab, line feed and carriage return.
//
// Positions: a failure is placed at a byte, shown as the line and 1-based
// column of that byte (a line feed belongs to the line it ends), or at the
// end of the text, shown as the number of bytes on the last line. `error`
// places it at the last byte consumed, `peek_error` at the byte ahead.
class JsonReader {
public:
    // Arrays and objects read into values may nest this deep minus one; the
    // document's own value is level 1, and opening level 128 fails.
    static constexpr std::uint32_t nesting_limit = 128;

    explicit JsonReader(std::string_view text) noexcept : text_(text) {}

    // The next byte after white space, not consumed; empty at the end.
    [[nodiscard]] std::optional<char> peek_token() noexcept;
    // The byte ahead, without skipping white space.
    [[nodiscard]] std::optional<char> peek() const noexcept {
        if (index_ == text_.size()) return std::nullopt;
        return text_[index_];
    }
    void eat() noexcept { ++index_; }
    [[nodiscard]] std::size_t offset() const noexcept { return index_; }

    [[nodiscard]] JsonFailure error(JsonSyntax code) const;
    [[nodiscard]] JsonFailure peek_error(JsonSyntax code) const;
    // A record-shape message, not yet placed.
    [[nodiscard]] static JsonFailure custom(std::string message) { return JsonFailure{std::move(message), {}}; }
    // Places a failure that has no position yet at the last byte consumed.
    void fix_position(JsonFailure& failure) const noexcept {
        if (!failure.offset) failure.offset = index_;
    }
    // Line and column of a placed failure.
    [[nodiscard]] JsonError locate(const JsonFailure& failure) const;

    // The rest of a literal whose first byte was consumed ("ull" of null).
    [[nodiscard]] JsonResult<void> parse_ident(std::string_view rest);
    // A number whose minus sign, if any, was consumed.
    [[nodiscard]] JsonResult<JsonNumber> parse_number(bool positive);
    // A string whose opening quote was consumed: unescaped and appended to
    // `out`, which must then hold valid UTF-8.
    [[nodiscard]] JsonResult<void> parse_string(std::string& out);
    // Passes over one well-formed value without recursion and without the
    // nesting limit.
    [[nodiscard]] JsonResult<void> skip_value();
    // Reads one value whole; its arrays and objects count against the limit.
    [[nodiscard]] JsonResult<JsonContent> read_content();
    // The failure for a value of the wrong kind ahead: reads a scalar value to
    // describe it ("integer `5`"); an array or object is described unread.
    [[nodiscard]] JsonFailure invalid_type_ahead(std::string_view expected);

    // Call before consuming an opening bracket or brace, and leave after the
    // nested reading ends.
    [[nodiscard]] JsonResult<void> enter_nesting();
    void leave_nesting() noexcept { ++remaining_depth_; }

    // ":" between a member name and its value.
    [[nodiscard]] JsonResult<void> parse_colon();
    // Inside an array: true when another element follows (a separating comma
    // consumed), false at the closing bracket (not consumed).
    [[nodiscard]] JsonResult<bool> next_element(bool& first);
    // Inside an object: true when another member name follows (its opening
    // quote consumed), false at the closing brace (not consumed).
    [[nodiscard]] JsonResult<bool> next_member(bool& first);
    // The closing bracket or brace of a value read to its end.
    [[nodiscard]] JsonResult<void> end_array();
    [[nodiscard]] JsonResult<void> end_object();
    // Only white space may follow the document.
    [[nodiscard]] JsonResult<void> finish();

private:
    [[nodiscard]] unsigned char peek_or_null() const noexcept {
        return index_ == text_.size() ? 0 : static_cast<unsigned char>(text_[index_]);
    }
    [[nodiscard]] JsonResult<double> parse_long_integer(bool positive, std::uint64_t significand);
    [[nodiscard]] JsonResult<JsonNumber> parse_number_tail(bool positive, std::uint64_t significand);
    [[nodiscard]] JsonResult<double> parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent);
    [[nodiscard]] JsonResult<double> parse_exponent(bool positive, std::uint64_t significand,
                                                    std::int64_t starting_exponent);
    [[nodiscard]] JsonResult<double> from_parts(bool positive, std::uint64_t significand, std::int64_t exponent);
    [[nodiscard]] JsonResult<void> parse_escape(std::string& out);
    [[nodiscard]] JsonResult<std::uint16_t> decode_hex_escape();
    [[nodiscard]] JsonResult<void> skip_string();
    [[nodiscard]] JsonResult<void> skip_number();

    std::string_view text_;
    std::size_t index_ = 0;
    std::uint32_t remaining_depth_ = nesting_limit;
    // Open arrays and objects of a skipped value, innermost last.
    std::vector<char> skip_stack_;
};

}  // namespace quilvenor::graph
