/*
 * Appends JSON scalars to the writer's buffer: integers in decimal through std::to_chars, and
 * quoted strings whose bytes are looked up in a compile-time escape table, copying unescaped bytes
 * in runs between escapes.
 */
#include "graph/json_writer.hpp"

#include <array>
#include <charconv>

namespace quilvenor::graph {

namespace {

// 0: written as it is; 'u': six-character escape; any other: backslash and
// that letter.
constexpr std::array<char, 256> escapes = [] {
    // Zero-initialised, so every byte not set below is copied unchanged.
    std::array<char, 256> table{};
    // All control bytes start as six-character escapes; the next lines give five of them short
    // forms.
    for (std::size_t b = 0; b < 0x20; ++b) table[b] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

}  // namespace

void JsonWriter::unsigned_integer(std::uint64_t value) {
    // Twenty characters fit the longest uint64, 18446744073709551615.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

void JsonWriter::signed_integer(std::int64_t value) {
    // The int64 minimum takes a sign plus 19 digits, exactly twenty.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

void JsonWriter::string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    buffer_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        const char escape = escapes[byte];
        if (escape == 0) continue;
        // Flushes the pending unescaped run before writing the escape.
        buffer_.append(text.substr(run, k - run));
        run = k + 1;
        buffer_ += '\\';
        buffer_ += escape;
        if (escape == 'u') {
            buffer_ += "00";
            buffer_ += hex[byte >> 4];
            buffer_ += hex[byte & 0xF];
        }
    }
    // Copies the tail after the last escape, or the whole text when none occurred.
    buffer_.append(text.substr(run));
    buffer_ += '"';
}

}  // namespace quilvenor::graph
