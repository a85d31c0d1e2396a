// Reading canonical graph JSON: every text either reads into a definition
// that writes back canonically and reads again equal, or fails with exactly
// one codec error whose text is one of the reader's own, placed inside the
// text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "graph/serialization.hpp"

namespace {

using namespace quilvenor;

// The reader's syntax texts, matched whole.
constexpr std::string_view syntax_messages[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

// Shape errors are followed by field- or type-specific text, so only their starts are compared.
constexpr std::string_view shape_prefixes[] = {
    "missing field `", "duplicate field `", "invalid length ", "unknown variant `",
    "invalid type: ",  "invalid value: ",
};

// Record validation texts, matched whole against `invalid_message()`.
constexpr std::string_view record_texts[] = {
    "content ID must contain 64 hexadecimal digits",
    "content ID contains a non-hexadecimal digit",
    "graph schema version must be positive",
    "graph revision identifier must be positive",
    "graph name is not canonical",
    "node identifier must be positive",
    "semantic operation ID is not canonical",
    "semantic operation version must be positive",
    "parameter identifier is not canonical",
    "parameter scalar must be finite",
    "raster and coverage products require a concrete format",
    "product kind and format disagree",
    "unknown record kind must not be empty",
    "canonical graph contains a duplicate stable key",
};

// Takes the array by reference so `N` is deduced and `std::begin` and `std::end` work.
template <std::size_t N>
bool listed(std::string_view text, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

bool known_json_message(std::string_view message) {
    if (listed(message, syntax_messages)) return true;
    return std::any_of(std::begin(shape_prefixes), std::end(shape_prefixes),
                       [&](std::string_view prefix) { return fuzz::starts_with(message, prefix); });
}

// The line and column name a byte of the text, or the end of its last line.
void check_position(std::string_view text, const graph::JsonError& error) {
    QUILVENOR_FUZZ_CHECK(error.line >= 1);
    std::size_t line_start = 0;
    for (std::uint64_t line = 1; line < error.line; ++line) {
        const auto feed = text.find('\n', line_start);
        QUILVENOR_FUZZ_CHECK(feed != std::string_view::npos);
        line_start = feed + 1;
    }
    const auto feed = text.find('\n', line_start);
    const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed + 1;
    QUILVENOR_FUZZ_CHECK(error.column <= line_end - line_start);
}

// Each known kind has a fixed host-facing text built from its details; any other kind aborts.
void check_failure(std::string_view text, const graph::GraphCodecError& error) {
    const std::string host = graph::host_text(error);
    switch (error.kind()) {
        case graph::GraphCodecErrorKind::json: {
            const auto* json = error.json_error();
            QUILVENOR_FUZZ_CHECK(json != nullptr);
            QUILVENOR_FUZZ_CHECK(known_json_message(json->message));
            check_position(text, *json);
            QUILVENOR_FUZZ_CHECK(host == "invalid canonical graph JSON: " + graph::text(*json));
            break;
        }
        case graph::GraphCodecErrorKind::invalid:
            QUILVENOR_FUZZ_CHECK(listed(error.invalid_message(), record_texts));
            QUILVENOR_FUZZ_CHECK(host == "invalid graph record: " + std::string(error.invalid_message()));
            break;
        case graph::GraphCodecErrorKind::content_mismatch:
            QUILVENOR_FUZZ_CHECK(host == graph::content_mismatch_text);
            break;
        default:
            // A string literal is non-null, so its negation is false: this always fails and prints
            // the literal.
            QUILVENOR_FUZZ_CHECK(!"a codec error of no known kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The raw bytes are read as text with no validation, so invalid UTF-8 reaches the reader too.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = graph::serialization::deserialize_graph(text);
    if (!read) {
        check_failure(text, read.error());
        return 0;
    }
    // A read graph must serialize, read back equal, and serialize again to the identical text,
    // making the canonical form a fixed point.
    const auto written = graph::serialization::serialize_graph(*read);
    QUILVENOR_FUZZ_CHECK(written.has_value());
    const auto again = graph::serialization::deserialize_graph(*written);
    QUILVENOR_FUZZ_CHECK(again.has_value());
    QUILVENOR_FUZZ_CHECK(*again == *read);
    const auto rewritten = graph::serialization::serialize_graph(*again);
    QUILVENOR_FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
    return 0;
}
