#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quilvenor::graph {

// Compact JSON emitter into one growable buffer: no white space between
// tokens; in strings only the double quote, the backslash and bytes below
// 0x20 are escaped (short forms for backspace, tab, line feed, form feed and
// carriage return, otherwise \u00XX with lower-case digits); everything else,
// "/", 0x7F and UTF-8 beyond ASCII included, is written unchanged.
class JsonWriter {
public:
    JsonWriter() { buffer_.reserve(128); }

    void punctuation(char c) { buffer_ += c; }
    void null() { buffer_ += "null"; }
    void boolean(bool value) { buffer_ += value ? "true" : "false"; }
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    void string(std::string_view text);

    [[nodiscard]] const std::string& text() const noexcept { return buffer_; }
    // Hands the written text over; the writer is empty afterwards.
    [[nodiscard]] std::string take() noexcept { return std::move(buffer_); }

private:
    std::string buffer_;
};

}  // namespace quilvenor::graph
