/*
 * Builds the message text for failures of the JSON layer. It covers the fixed syntax messages, the
 * "at line … column …" suffix, descriptions of offending values for invalid-type and invalid-value
 * messages, and the builders for record-shape messages. format_floating renders doubles for those
 * descriptions and is used by unexpected::floating. Every function here is pure string building
 * with no shared state.
 */
#include "graph/json_error.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace quilvenor::graph {

std::string_view text(JsonSyntax e) noexcept {
    switch (e) {
        case JsonSyntax::eof_while_parsing_list: return "EOF while parsing a list";
        case JsonSyntax::eof_while_parsing_object: return "EOF while parsing an object";
        case JsonSyntax::eof_while_parsing_string: return "EOF while parsing a string";
        case JsonSyntax::eof_while_parsing_value: return "EOF while parsing a value";
        case JsonSyntax::expected_colon: return "expected `:`";
        case JsonSyntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case JsonSyntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case JsonSyntax::expected_ident: return "expected ident";
        case JsonSyntax::expected_value: return "expected value";
        case JsonSyntax::expected_double_quote: return "expected `\"`";
        case JsonSyntax::invalid_escape: return "invalid escape";
        case JsonSyntax::invalid_number: return "invalid number";
        case JsonSyntax::number_out_of_range: return "number out of range";
        case JsonSyntax::invalid_unicode_code_point: return "invalid unicode code point";
        case JsonSyntax::control_character_in_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case JsonSyntax::key_must_be_a_string: return "key must be a string";
        case JsonSyntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
        case JsonSyntax::trailing_comma: return "trailing comma";
        case JsonSyntax::trailing_characters: return "trailing characters";
        case JsonSyntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case JsonSyntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an unchecked
    // byte; it yields an empty view.
    return {};
}

std::string text(const JsonError& e) {
    std::string out = e.message;
    out += " at line ";
    out += std::to_string(e.line);
    out += " column ";
    out += std::to_string(e.column);
    return out;
}

namespace unexpected {

std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string unsigned_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string signed_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string floating(double value) { return "floating point `" + format_floating(value) + "`"; }

std::string string(std::string_view value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "string \"";
    // Room for the text and the closing quote; escapes can still make the string grow past this.
    out.reserve(out.size() + value.size() + 1);
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u{";
                    // Bytes below 0x10 get a single hex digit.
                    if (b >= 0x10) out += digits[b >> 4];
                    out += digits[b & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace unexpected

std::string invalid_type_message(std::string_view description, std::string_view expected) {
    std::string out = "invalid type: ";
    out += description;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value_message(std::string_view description, std::string_view expected) {
    std::string out = "invalid value: ";
    out += description;
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    std::string out = "invalid length ";
    out += std::to_string(length);
    out += ", expected ";
    out += expected;
    return out;
}

std::string missing_field_message(std::string_view field) {
    std::string out = "missing field `";
    out += field;
    out += '`';
    return out;
}

std::string duplicate_field_message(std::string_view field) {
    std::string out = "duplicate field `";
    out += field;
    out += '`';
    return out;
}

// One name gives "expected `a`", two give "expected `a` or `b`", and three or more give "expected
// one of `a`, `b`, `c`". An empty list falls into the last branch and ends with "one of " followed
// by no names.
std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out += given;
    out += "`, expected ";
    const auto quoted = [&out](std::string_view name) {
        out += '`';
        out += name;
        out += '`';
    };
    if (names.size() == 1) {
        quoted(names[0]);
    } else if (names.size() == 2) {
        quoted(names[0]);
        out += " or ";
        quoted(names[1]);
    } else {
        out += "one of ";
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k > 0) out += ", ";
            quoted(names[k]);
        }
    }
    return out;
}

std::string elements_in_sequence(std::size_t count) {
    // 1 gives "1 element in sequence"; 0 and 2 take the plural.
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string format_floating(double value) {
    // Shortest digits and decimal exponent from the scientific form, then
    // laid out like the decimal forms people read.
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that round-trip. For example,
    // 1234.5 is written as "1.2345e+03".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // Reported as "NaN" if the conversion itself fails.
    if (ec != std::errc()) return "NaN";
    const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    // Infinities and NaNs are returned as to_chars spells them.
    if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") return std::string(sci);

    std::string out;
    std::size_t k = 0;
    if (sci[k] == '-') {
        out += '-';
        ++k;
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t i = k; i < e_at; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    // The exponent text carries its sign: "+03" reads as 3 and "-04" as -4.
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    // Zero of either sign, which keeps a leading minus: -0.0 prints as "-0.0".
    if (digits == "0") return out + "0.0";

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits[0 .. point) stand before the decimal point
    // A non-negative shift means every digit belongs to the integer part, and shift is the number
    // of zeros to append.
    const int shift = point - length;
    // For 100.0: digits "1", point 3, shift 2, giving "100.0". For 1e16, point is 17, so it falls
    // to the exponent form "1e16".
    if (shift >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(shift), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(point - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace quilvenor::graph
