/*
 * Parses JSON held in text_, advancing the byte cursor index_. read_content builds a JsonContent
 * tree by recursion. skip_value walks past one value without building anything, using skip_stack_
 * in place of recursion. invalid_type_ahead consumes one value in order to describe it in an
 * invalid-type failure. Failures come back as JsonFailure with a byte offset and an at_end flag,
 * and locate turns those into a line and a column. read_content bounds array and object nesting
 * through remaining_depth_ via enter_nesting, and finish checks that only whitespace follows the
 * top-level value.
 */
#include "graph/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quilvenor::graph {

namespace {

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content: the quote, the backslash
// and the control characters.
constexpr std::array<bool, 256> string_stop = [] {
    // Bytes 0x80 and above are not stops. Multi-byte UTF-8 is therefore copied as raw bytes and
    // checked by is_valid_utf8 once the string closes.
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < 0x20; ++b) table[b] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Not a hex digit; callers report invalid_escape.
    return -1;
}

// Whether appending digit to value would pass limit.
template <class T>
constexpr bool would_overflow(T value, T digit, T limit) noexcept {
    // For the uint64 limit 18446744073709551615: limit / 10 is 1844674407370955161 and limit % 10
    // is 5. Appending digit 5 to that value still fits, while digit 6 overflows. For the int32
    // limit 2147483647, digit 8 after 214748364 overflows.
    return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

void push_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        // Narrowing the second byte's range rejects the remaining bad forms. After 0xE0 and 0xF0
        // it rejects overlong encodings. After 0xED it rejects surrogates D800–DFFF. After 0xF4 it
        // rejects anything above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            // Continuation bytes used as leads, the overlong leads 0xC0 and 0xC1, and leads 0xF5
            // and above.
            return false;
        }
        // The sequence is cut off by the end of the text.
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += len;
    }
    return true;
}

// Exactly rounded powers of ten 1e0 to 1e308.
const std::array<double, 309>& powers_of_ten() {
    // Each entry is parsed from "1e<k>" by from_chars, which rounds correctly, so no rounding
    // error piles up as it would with repeated multiplication. The table stops at 1e308 because
    // 1e309 exceeds the largest double.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const std::string literal = "1e" + std::to_string(k);
            std::from_chars(literal.data(), literal.data() + literal.size(), t[k]);
        }
        return t;
    }();
    return table;
}

constexpr std::int64_t clamp_exponent(std::int64_t e) noexcept {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // Keeps the running exponent within int32 range, so later additions of digit counts and parsed
    // exponents cannot overflow int64. An exponent that far out already means zero or out of
    // range.
    return std::clamp(e, lo, hi);
}

}  // namespace

// Consumes the four JSON whitespace bytes and returns the next byte without consuming it. Returns
// empty at the end of the text.
std::optional<char> JsonReader::peek_token() noexcept {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++index_;
    }
    return std::nullopt;
}

JsonFailure JsonReader::error(JsonSyntax code) const {
    // The EOF failures are raised only once the text has run out.
    const bool at_end = code == JsonSyntax::eof_while_parsing_list || code == JsonSyntax::eof_while_parsing_object ||
                        code == JsonSyntax::eof_while_parsing_string || code == JsonSyntax::eof_while_parsing_value;
    // Callers consume the offending byte before calling, so index_ already counts it, as
    // JsonFailure's offset requires.
    return JsonFailure{std::string(text(code)), index_, at_end};
}

JsonFailure JsonReader::peek_error(JsonSyntax code) const {
    // For a byte not yet consumed, the offset reaches one past the cursor so that it includes that
    // byte. At the end the offset is clamped to the size and flagged at_end.
    return JsonFailure{std::string(text(code)), std::min(index_ + 1, text_.size()), index_ >= text_.size()};
}

JsonError JsonReader::locate(const JsonFailure& failure) const {
    const std::size_t at = failure.at_end ? text_.size() : std::min(failure.offset.value_or(index_), text_.size());
    // Lines begin after the line feeds before the failing byte; the failing
    // byte itself, a line feed too, stays on its own line.
    const std::size_t scanned = failure.at_end || at == 0 ? at : at - 1;
    const std::string_view before = text_.substr(0, scanned);
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    const auto feeds = std::count(before.begin(), before.end(), '\n');
    return JsonError{failure.message, 1 + static_cast<std::uint64_t>(feeds), at - line_start};
}

// Matches the rest of a literal whose first letter is already consumed. "nul" at the end gives
// eof_while_parsing_value, and "nulx" gives expected_ident at the 'x'.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (index_ == text_.size()) return std::unexpected(error(JsonSyntax::eof_while_parsing_value));
        if (text_[index_++] != expected) return std::unexpected(error(JsonSyntax::expected_ident));
    }
    return {};
}

// Entered with the cursor on the first digit; any leading '-' is already consumed, and positive
// says whether there was one. Digits accumulate into a uint64 while they fit. At the first digit
// that would overflow, parse_long_integer takes over and the result becomes a double, so
// "18446744073709551616" yields a double.
JsonResult<JsonNumber> JsonReader::parse_number(bool positive) {
    if (index_ == text_.size()) return std::unexpected(error(JsonSyntax::eof_while_parsing_value));
    const auto first = static_cast<unsigned char>(text_[index_++]);
    if (first == '0') {
        // Only one leading zero.
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
        return parse_number_tail(positive, 0);
    }
    // Covers input such as "-x", where no digit follows the minus.
    if (first < '1' || first > '9') return std::unexpected(error(JsonSyntax::invalid_number));
    std::uint64_t significand = first - '0';
    while (true) {
        const unsigned char c = peek_or_null();
        if (!is_digit(c)) return parse_number_tail(positive, significand);
        const std::uint64_t digit = c - '0';
        if (would_overflow<std::uint64_t>(significand, digit, UINT64_MAX)) {
            auto f = parse_long_integer(positive, significand);
            if (!f) return std::unexpected(std::move(f.error()));
            return JsonNumber(*f);
        }
        eat();
        significand = significand * 10 + digit;
    }
}

// A fraction or an exponent always yields a double. Otherwise a positive number stays a uint64,
// and a negative one is negated by unsigned wraparound and then cast to int64.
JsonResult<JsonNumber> JsonReader::parse_number_tail(bool positive, std::uint64_t significand) {
    const unsigned char c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') {
        auto f = c == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
        if (!f) return std::unexpected(std::move(f.error()));
        return JsonNumber(*f);
    }
    if (positive) return JsonNumber(significand);
    const auto negated = static_cast<std::int64_t>(0 - significand);
    // -0 and magnitudes beyond 2^63 are floating point.
    if (negated >= 0) return JsonNumber(-static_cast<double>(significand));
    return JsonNumber(negated);
}

// Digits past the first overflow are consumed but dropped, not rounded; each one raises the
// exponent by 1. For example, "184467440737095516159" keeps significand 18446744073709551615 with
// exponent 1.
JsonResult<double> JsonReader::parse_long_integer(bool positive, std::uint64_t significand) {
    // Digits past 2^64 only scale the value.
    std::int64_t exponent = 0;
    while (true) {
        const unsigned char c = peek_or_null();
        if (is_digit(c)) {
            eat();
            exponent = clamp_exponent(exponent + 1);
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent);
        } else {
            return from_parts(positive, significand, exponent);
        }
    }
}

// Fraction digits join the significand while they fit, and each lowers the exponent by 1. For
// "1.25": significand 125, exponent -2, giving 125 / 100.
JsonResult<double> JsonReader::parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent) {
    eat();  // '.'
    std::int64_t fraction_digits = 0;
    bool saturated = false;
    while (is_digit(peek_or_null())) {
        const std::uint64_t digit = peek_or_null() - '0';
        if (saturated || would_overflow<std::uint64_t>(significand, digit, UINT64_MAX)) {
            // Further digits cannot change the value any more.
            saturated = true;
            eat();
            continue;
        }
        eat();
        significand = significand * 10 + digit;
        ++fraction_digits;
    }
    // A point with no digit after it: "1." at the end gives eof_while_parsing_value, and "1.x"
    // gives invalid_number at the 'x'. A set saturated flag means at least one digit was consumed.
    if (fraction_digits == 0 && !saturated) {
        if (peek()) return std::unexpected(peek_error(JsonSyntax::invalid_number));
        return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_value));
    }
    exponent = clamp_exponent(exponent - fraction_digits);
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return from_parts(positive, significand, exponent);
}

JsonResult<double> JsonReader::parse_exponent(bool positive, std::uint64_t significand,
                                              std::int64_t starting_exponent) {
    // Requires at least one digit after the optional sign. For "1.5e3": significand 15, starting
    // exponent -1, plus 3, gives exponent 2, and 15 × 100 = 1500.
    eat();  // 'e' or 'E'
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
        eat();
    } else if (peek_or_null() == '-') {
        eat();
        positive_exponent = false;
    }
    if (index_ == text_.size()) return std::unexpected(error(JsonSyntax::eof_while_parsing_value));
    const auto first = static_cast<unsigned char>(text_[index_++]);
    if (!is_digit(first)) return std::unexpected(error(JsonSyntax::invalid_number));
    std::int32_t exponent = first - '0';
    while (is_digit(peek_or_null())) {
        const std::int32_t digit = peek_or_null() - '0';
        eat();
        if (would_overflow<std::int32_t>(exponent, digit, std::numeric_limits<std::int32_t>::max())) {
            // An exponent this large gives zero or no finite number at all.
            if (significand != 0 && positive_exponent) {
                return std::unexpected(error(JsonSyntax::number_out_of_range));
            }
            while (is_digit(peek_or_null())) eat();
            return positive ? 0.0 : -0.0;
        }
        exponent = exponent * 10 + digit;
    }
    const std::int64_t total =
        positive_exponent ? starting_exponent + exponent : starting_exponent - exponent;
    return from_parts(positive, significand, clamp_exponent(total));
}

// An exponent within ±308 costs one multiply or divide by an exact power. A more negative exponent
// is divided down by 1e308 per round until it fits or the value reaches zero. For 5e-320: 5 /
// 1e308, then / 1e12. A positive exponent past 308 fails unless the significand is zero.
JsonResult<double> JsonReader::from_parts(bool positive, std::uint64_t significand, std::int64_t exponent) {
    const auto& pow10 = powers_of_ten();
    double f = static_cast<double>(significand);
    while (true) {
        const std::uint64_t magnitude =
            exponent < 0 ? static_cast<std::uint64_t>(-exponent) : static_cast<std::uint64_t>(exponent);
        if (magnitude < pow10.size()) {
            if (exponent >= 0) {
                f *= pow10[magnitude];
                // For example, 2e308 overflows to infinity here and is reported as out of range.
                if (std::isinf(f)) return std::unexpected(error(JsonSyntax::number_out_of_range));
            } else {
                f /= pow10[magnitude];
            }
            break;
        }
        if (f == 0.0) break;
        if (exponent >= 0) return std::unexpected(error(JsonSyntax::number_out_of_range));
        f /= 1e308;
        exponent += 308;
    }
    return positive ? f : -f;
}

// Entered just after the opening quote. The decoded content is appended to out, and whatever out
// held before base is left alone. Runs between stop bytes are copied in bulk.
JsonResult<void> JsonReader::parse_string(std::string& out) {
    const std::size_t base = out.size();
    std::size_t start = index_;
    const std::size_t size = text_.size();
    while (true) {
        while (index_ < size && !string_stop[static_cast<unsigned char>(text_[index_])]) ++index_;
        if (index_ == size) return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
        const char c = text_[index_];
        if (c == '"') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            // Only the bytes appended by this call are checked. Bad raw UTF-8 is therefore
            // reported just past the closing quote, not at the bad byte.
            if (!is_valid_utf8(std::string_view(out).substr(base))) {
                return std::unexpected(error(JsonSyntax::invalid_unicode_code_point));
            }
            return {};
        }
        if (c == '\\') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            if (auto r = parse_escape(out); !r) return r;
            start = index_;
            continue;
        }
        ++index_;
        // The control byte is consumed so that the failure offset includes it.
        return std::unexpected(error(JsonSyntax::control_character_in_string));
    }
}

JsonResult<std::uint16_t> JsonReader::decode_hex_escape() {
    // Fewer than four bytes left: the cursor jumps to the end and the failure is reported there.
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
    }
    std::uint16_t value = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(static_cast<unsigned char>(text_[index_++]));
        // Reported at the offending digit. "00e9" decodes to 0x00E9.
        if (digit < 0) return std::unexpected(error(JsonSyntax::invalid_escape));
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

// Entered just after the backslash.
JsonResult<void> JsonReader::parse_escape(std::string& out) {
    if (index_ == text_.size()) return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
    switch (text_[index_++]) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error(JsonSyntax::invalid_escape));
    }
    const auto lead = decode_hex_escape();
    if (!lead) return std::unexpected(lead.error());
    const std::uint32_t n1 = *lead;
    // A trailing surrogate with nothing before it gets the same code as an unpaired leading one.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(JsonSyntax::lone_leading_surrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        push_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (index_ == text_.size()) return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
        if (text_[index_++] != expected) return std::unexpected(error(JsonSyntax::unexpected_end_of_hex_escape));
    }
    const auto trail = decode_hex_escape();
    if (!trail) return std::unexpected(trail.error());
    const std::uint32_t n2 = *trail;
    // The second escape must be a trailing surrogate.
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(JsonSyntax::lone_leading_surrogate));
    push_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

// Scans like parse_string, but copies nothing and skips the UTF-8 check.
JsonResult<void> JsonReader::skip_string() {
    const std::size_t size = text_.size();
    while (true) {
        while (index_ < size && !string_stop[static_cast<unsigned char>(text_[index_])]) ++index_;
        if (index_ == size) return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
        const char c = text_[index_++];
        if (c == '"') return {};
        if (c != '\\') return std::unexpected(error(JsonSyntax::control_character_in_string));
        // A skipped string is not decoded: any escape of the grammar will do,
        // lone surrogates included.
        if (index_ == size) return std::unexpected(error(JsonSyntax::eof_while_parsing_string));
        switch (text_[index_++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u':
                if (auto r = decode_hex_escape(); !r) return std::unexpected(r.error());
                break;
            default: return std::unexpected(error(JsonSyntax::invalid_escape));
        }
    }
}

// Checks only the number grammar and converts nothing, so "1e999999" passes here even though
// read_content would reject it as out of range. Entered at the first digit, after any '-'.
JsonResult<void> JsonReader::skip_number() {
    const unsigned char first = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
    if (first == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_or_null())) eat();
    } else {
        return std::unexpected(error(JsonSyntax::invalid_number));
    }
    if (peek_or_null() == '.') {
        eat();
        if (!is_digit(peek_or_null())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
        while (is_digit(peek_or_null())) eat();
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        eat();
        if (peek_or_null() == '+' || peek_or_null() == '-') eat();
        // The exponent needs a digit right after its optional sign; the end of the text counts as
        // a non-digit.
        const unsigned char digit = index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : 0;
        if (!is_digit(digit)) return std::unexpected(error(JsonSyntax::invalid_number));
        while (is_digit(peek_or_null())) eat();
    }
    return {};
}

JsonResult<void> JsonReader::skip_value() {
    // The open arrays and objects live on a heap stack, so any depth passes.
    skip_stack_.clear();
    while (true) {
        const auto ahead = peek_token();
        if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_value));
        std::optional<char> opened;
        // Each turn of the outer loop consumes one value. A scalar is consumed whole, while '[' or
        // '{' is only opened.
        switch (*ahead) {
            case 'n':
                eat();
                if (auto r = parse_ident("ull"); !r) return r;
                break;
            case 't':
                eat();
                if (auto r = parse_ident("rue"); !r) return r;
                break;
            case 'f':
                eat();
                if (auto r = parse_ident("alse"); !r) return r;
                break;
            case '-':
                eat();
                if (auto r = skip_number(); !r) return r;
                break;
            case '"':
                eat();
                if (auto r = skip_string(); !r) return r;
                break;
            case '[':
            case '{':
                eat();
                opened = *ahead;
                break;
            default:
                if (!is_digit(static_cast<unsigned char>(*ahead))) {
                    return std::unexpected(peek_error(JsonSyntax::expected_value));
                }
                if (auto r = skip_number(); !r) return r;
        }

        // After a scalar, close what ends here; after an opening, look for
        // its first element or member.
        bool accept_comma;
        char frame;
        // A freshly opened container must not be followed by a comma. After a scalar, the
        // innermost open container is popped so the code can check what follows the value.
        if (opened) {
            accept_comma = false;
            frame = *opened;
        } else if (!skip_stack_.empty()) {
            accept_comma = true;
            frame = skip_stack_.back();
            skip_stack_.pop_back();
        } else {
            return {};
        }
        while (true) {
            const auto next = peek_token();
            if (next == ',' && accept_comma) {
                eat();
                break;
            }
            // Closing brackets can end several containers in a row; the value is complete once the
            // stack empties. For "[]", the '[' is opened, ']' matches, and the call returns.
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                eat();
                if (skip_stack_.empty()) return {};
                frame = skip_stack_.back();
                skip_stack_.pop_back();
                accept_comma = true;
                continue;
            }
            if (!next) {
                return std::unexpected(peek_error(frame == '[' ? JsonSyntax::eof_while_parsing_list
                                                               : JsonSyntax::eof_while_parsing_object));
            }
            // Unlike read_content, "[1,]" fails at ']' with expected_value, because the comma has
            // already been accepted.
            if (accept_comma) {
                return std::unexpected(peek_error(frame == '[' ? JsonSyntax::expected_list_comma_or_end
                                                               : JsonSyntax::expected_object_comma_or_end));
            }
            // The first element or member of a just-opened container.
            break;
        }
        if (frame == '{') {
            const auto quote = peek_token();
            if (!quote) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_object));
            if (*quote != '"') return std::unexpected(peek_error(JsonSyntax::key_must_be_a_string));
            eat();
            if (auto r = skip_string(); !r) return r;
            const auto colon = peek_token();
            if (!colon) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_object));
            if (*colon != ':') return std::unexpected(peek_error(JsonSyntax::expected_colon));
            eat();
        }
        // The frame goes back on the stack so that the value read on the next turn belongs to it.
        skip_stack_.push_back(frame);
    }
}

// Recursion depth follows document nesting and is bounded by enter_nesting. Object members keep
// duplicate names in document order.
JsonResult<JsonContent> JsonReader::read_content() {
    const auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_value));
    const auto number = [](JsonNumber n) {
        // Each JsonNumber alternative goes into the Value alternative of the same type.
        return std::visit([](auto v) { return JsonContent{JsonContent::Value(v)}; }, n);
    };
    switch (*ahead) {
        case 'n': {
            eat();
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            return JsonContent{};
        }
        case 't':
        case 'f': {
            eat();
            const bool value = *ahead == 't';
            if (auto r = parse_ident(value ? "rue" : "alse"); !r) return std::unexpected(r.error());
            return JsonContent{JsonContent::Value(value)};
        }
        case '-': {
            eat();
            auto n = parse_number(false);
            if (!n) return std::unexpected(std::move(n.error()));
            return number(*n);
        }
        case '"': {
            eat();
            std::string s;
            if (auto r = parse_string(s); !r) return std::unexpected(r.error());
            return JsonContent{JsonContent::Value(std::move(s))};
        }
        case '[': {
            // Checked before the bracket is consumed, so the failure offset includes the bracket.
            if (auto r = enter_nesting(); !r) return std::unexpected(r.error());
            eat();
            JsonContent::Array elements;
            JsonResult<void> ret;
            bool first = true;
            while (true) {
                const auto more = next_element(first);
                if (!more) {
                    ret = std::unexpected(more.error());
                    break;
                }
                if (!*more) break;
                auto element = read_content();
                if (!element) {
                    ret = std::unexpected(std::move(element.error()));
                    break;
                }
                elements.push_back(std::move(*element));
            }
            // end_array runs even after an element has failed, but that earlier failure is what
            // gets returned.
            leave_nesting();
            const auto end = end_array();
            if (!ret) return std::unexpected(ret.error());
            if (!end) return std::unexpected(end.error());
            return JsonContent{JsonContent::Value(std::move(elements))};
        }
        case '{': {
            if (auto r = enter_nesting(); !r) return std::unexpected(r.error());
            eat();
            JsonContent::Object members;
            JsonResult<void> ret;
            bool first = true;
            while (true) {
                const auto more = next_member(first);
                if (!more) {
                    ret = std::unexpected(more.error());
                    break;
                }
                if (!*more) break;
                JsonMember member;
                // next_member has already consumed the key's opening quote.
                if (auto r = parse_string(member.name); !r) {
                    ret = r;
                    break;
                }
                if (auto r = parse_colon(); !r) {
                    ret = r;
                    break;
                }
                auto value = read_content();
                if (!value) {
                    ret = std::unexpected(std::move(value.error()));
                    break;
                }
                member.value = std::move(*value);
                members.push_back(std::move(member));
            }
            leave_nesting();
            const auto end = end_object();
            if (!ret) return std::unexpected(ret.error());
            if (!end) return std::unexpected(end.error());
            return JsonContent{JsonContent::Value(std::move(members))};
        }
        default:
            // A leading digit starts a positive number; any other byte is not a value.
            if (!is_digit(static_cast<unsigned char>(*ahead))) {
                return std::unexpected(peek_error(JsonSyntax::expected_value));
            }
            auto n = parse_number(true);
            if (!n) return std::unexpected(std::move(n.error()));
            return number(*n);
    }
}

// Consumes the scalar at the cursor and describes it in an invalid-type failure for expected. For
// example, "-3" gives "integer `-3`" and "1.5" gives "floating point `1.5`". Arrays and objects
// are described without being consumed. A syntax failure found while reading the scalar is
// returned in place of the invalid-type one.
JsonFailure JsonReader::invalid_type_ahead(std::string_view expected) {
    const auto described = [&](std::string_view description) {
        JsonFailure failure = custom(invalid_type_message(description, expected));
        fix_position(failure);
        return failure;
    };
    const unsigned char c = peek_or_null();
    switch (c) {
        case 'n':
            eat();
            if (auto r = parse_ident("ull"); !r) return r.error();
            return described(unexpected::null);
        case 't':
        case 'f': {
            eat();
            const bool value = c == 't';
            if (auto r = parse_ident(value ? "rue" : "alse"); !r) return r.error();
            return described(unexpected::boolean(value));
        }
        case '"': {
            eat();
            std::string s;
            if (auto r = parse_string(s); !r) return r.error();
            return described(unexpected::string(s));
        }
        case '[': return described(unexpected::sequence);
        case '{': return described(unexpected::map);
        default: break;
    }
    if (c != '-' && !is_digit(c)) return peek_error(JsonSyntax::expected_value);
    if (c == '-') eat();
    const auto n = parse_number(c != '-');
    if (!n) return n.error();
    if (const auto* u = std::get_if<std::uint64_t>(&*n)) return described(unexpected::unsigned_integer(*u));
    if (const auto* i = std::get_if<std::int64_t>(&*n)) return described(unexpected::signed_integer(*i));
    return described(unexpected::floating(std::get<double>(*n)));
}

JsonResult<void> JsonReader::enter_nesting() {
    // Decrements before testing, so starting from 3, two levels nest and the third opening fails.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(JsonSyntax::recursion_limit_exceeded));
    return {};
}

JsonResult<void> JsonReader::parse_colon() {
    const auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_object));
    if (*ahead != ':') return std::unexpected(peek_error(JsonSyntax::expected_colon));
    eat();
    return {};
}

// Does not consume the element itself. "[" at the end gives eof_while_parsing_list, "[1," at the
// end gives eof_while_parsing_value, "[1,]" gives trailing_comma, and "[1 2" gives
// expected_list_comma_or_end.
JsonResult<bool> JsonReader::next_element(bool& first) {
    const auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_list));
    if (*ahead == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*ahead != ',') return std::unexpected(peek_error(JsonSyntax::expected_list_comma_or_end));
    eat();
    const auto next = peek_token();
    if (!next) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_value));
    if (*next == ']') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
    return true;
}

// On success the key's opening quote has been consumed. For example, "{\"a\":1,}" gives
// trailing_comma, "{," gives key_must_be_a_string, and two members with no comma between them give
// expected_object_comma_or_end.
JsonResult<bool> JsonReader::next_member(bool& first) {
    auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_object));
    if (*ahead == '}') return false;
    if (*ahead == ',' && !first) {
        eat();
        ahead = peek_token();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error(JsonSyntax::expected_object_comma_or_end));
    }
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_value));
    if (*ahead == '"') {
        eat();
        return true;
    }
    if (*ahead == '}') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
    return std::unexpected(peek_error(JsonSyntax::key_must_be_a_string));
}

// After a clean element loop the cursor is on ']'. The other branches are reached only when the
// loop has already failed.
JsonResult<void> JsonReader::end_array() {
    const auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_list));
    if (*ahead == ']') {
        eat();
        return {};
    }
    if (*ahead == ',') {
        eat();
        if (peek_token() == ']') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
    }
    return std::unexpected(peek_error(JsonSyntax::trailing_characters));
}

JsonResult<void> JsonReader::end_object() {
    const auto ahead = peek_token();
    if (!ahead) return std::unexpected(peek_error(JsonSyntax::eof_while_parsing_object));
    if (*ahead == '}') {
        eat();
        return {};
    }
    // Same as end_array: the other branches follow only a loop that has already failed.
    if (*ahead == ',') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
    return std::unexpected(peek_error(JsonSyntax::trailing_characters));
}

JsonResult<void> JsonReader::finish() {
    // peek_token consumes trailing whitespace; any other byte left over is reported.
    if (peek_token()) return std::unexpected(peek_error(JsonSyntax::trailing_characters));
    return {};
}

}  // namespace quilvenor::graph
