/*
 * Tests the JSON reader. The cases cover messages and one-based line and column positions for
 * malformed text, and how numbers are sorted into unsigned, signed or floating values. They also
 * cover string unescaping, objects kept with member order and repeats, and a nesting limit that
 * applies only when content is held. Skipping has no depth limit but still checks syntax. Other
 * cases cover describing the value ahead for type errors and printing floating-point numbers in
 * messages. Failures come back as positionless failures until `locate` attaches the reader's
 * current position.
 */
#include "graph/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

namespace quilvenor::graph {
namespace {

// Reads the whole text as one held value, as a tagged value's early "value"
// is read, then requires the end of the text.
std::expected<JsonContent, JsonError> read_all(std::string_view text) {
    // `locate` is called on the same reader right after the failure, so the position it adds is
    // where reading stopped.
    JsonReader reader(text);
    auto content = reader.read_content();
    if (content) {
        // `finish` rejects anything but white space after the value; for example, "1 x" fails with
        // "trailing characters" at column 3.
        if (auto end = reader.finish(); !end) return std::unexpected(reader.locate(end.error()));
        return std::move(*content);
    }
    return std::unexpected(reader.locate(content.error()));
}

struct SyntaxCase {
    const char* what;
    std::string text;
    std::string message;
    std::uint64_t line;
    std::uint64_t column;
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
    // The message holds a literal backslash sequence, escaped here in the C++ literal.
    const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
    const SyntaxCase cases[] = {
        {"empty text", "", "EOF while parsing a value", 1, 0},
        {"white space only ends on the last line", "  \n\t ", "EOF while parsing a value", 2, 2},
        {"open array", "[1,2", "EOF while parsing a list", 1, 4},
        {"open object", "{\"a\":1", "EOF while parsing an object", 1, 6},
        {"open string", "\"abc", "EOF while parsing a string", 1, 4},
        {"value missing after comma", "[1,", "EOF while parsing a value", 1, 3},
        {"no colon", "{\"a\" 1}", "expected `:`", 1, 6},
        {"no list comma", "[1 2]", "expected `,` or `]`", 1, 4},
        {"no object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"broken literal", "nulx", "expected ident", 1, 4},
        {"literal cut short", "tru", "EOF while parsing a value", 1, 3},
        {"no value", "]", "expected value", 1, 1},
        {"bad escape letter", "\"a\\q\"", "invalid escape", 1, 4},
        {"bad hex digit", "\"\\u12x4\"", "invalid escape", 1, 6},
        {"hex escape cut short", "\"\\u12", "EOF while parsing a string", 1, 5},
        {"leading zero", "01", "invalid number", 1, 2},
        {"minus without digits", "-x", "invalid number", 1, 2},
        {"fraction without digits", "1.x", "invalid number", 1, 3},
        {"fraction at the end", "1.", "EOF while parsing a value", 1, 2},
        {"exponent without digits", "1ex", "invalid number", 1, 3},
        {"exponent too large", "1e400", "number out of range", 1, 5},
        {"long integer too large", std::string(400, '9'), "number out of range", 1, 400},
        {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
        {"leading surrogate then another", "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        {"leading surrogate alone", "\"\\ud800\"", "unexpected end of hex escape", 1, 8},
        {"leading surrogate then other escape", "\"\\ud800\\n\"", "unexpected end of hex escape", 1, 9},
        {"raw tab in string", "\"a\tb\"", control, 1, 3},
        {"raw line feed stays on the line it ends", "[\"ab\ncd\"]", control, 1, 5},
        {"text ending in a line feed ends on an empty line", "[1,\n", "EOF while parsing a value", 2, 0},
        {"invalid UTF-8", "\"\xff\"", "invalid unicode code point", 1, 3},
        {"encoded surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
        {"number as key", "{1:2}", "key must be a string", 1, 2},
        {"comma before a key", "{,}", "key must be a string", 1, 2},
        {"comma before bracket", "[1,]", "trailing comma", 1, 4},
        {"comma before brace", "{\"a\":1,}", "trailing comma", 1, 8},
        {"second value", "1 x", "trailing characters", 1, 3},
        {"position on a later line", "[\n1,\n22 x]", "expected `,` or `]`", 3, 4},
    };
    for (const SyntaxCase& c : cases) {
        const auto read = read_all(c.text);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error(), (JsonError{c.message, c.line, c.column})) << c.what << ": " << text(read.error());
    }
}

TEST(JsonReader, MessageCarriesLineAndColumn) {
    EXPECT_EQ(text(JsonError{"trailing characters", 3, 14}), "trailing characters at line 3 column 14");
    EXPECT_EQ(text(JsonSyntax::expected_double_quote), "expected `\"`");
}

// Integers that fit stay unsigned, and negative ones that fit a signed 64-bit value stay signed.
// One past either range becomes a double. An exponent too small underflows to 0.0, where too large
// an exponent is an error. The last case shows mantissa and exponent combined exactly to 1.0.
TEST(JsonReader, NumbersAreClassified) {
    struct Case {
        std::string text;
        JsonNumber expected;
    };
    const Case cases[] = {
        {"0", std::uint64_t{0}},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 18446744073709551616.0},
        {"-1", std::int64_t{-1}},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1.0", 1.0},
        {"1E2", 100.0},
        {"2.5e-3", 0.0025},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000001e30", 1.0},
    };
    for (const Case& c : cases) {
        const auto read = read_all(c.text);
        ASSERT_TRUE(read.has_value()) << c.text;
        // The expected content is built by visiting the variant, so each case keeps its own
        // alternative. The index is checked separately so a type mismatch shows clearly.
        const JsonContent expected{std::visit([](auto v) { return JsonContent::Value(v); }, c.expected)};
        EXPECT_EQ(read->value.index(), expected.value.index()) << c.text;
        EXPECT_TRUE(read->value == expected.value) << c.text;
    }
    // Minus zero is a floating-point number and keeps its sign.
    const auto minus_zero = read_all("-0");
    ASSERT_TRUE(minus_zero.has_value());
    ASSERT_TRUE(std::holds_alternative<double>(minus_zero->value));
    EXPECT_TRUE(std::signbit(std::get<double>(minus_zero->value)));
}

TEST(JsonReader, StringsAreUnescaped) {
    // Covers each single-letter escape, hex escapes in different ranges, a surrogate pair and raw
    // UTF-8 passed through unchanged.
    const auto read = read_all(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00 é/")");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::get<std::string>(read->value),
              "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xc3\xa9/");
    // An escaped NUL is content like any other byte.
    const auto nul = read_all(R"("a\u0000b")");
    ASSERT_TRUE(nul.has_value());
    EXPECT_EQ(std::get<std::string>(nul->value), std::string("a\0b", 3));
}

// An object is held as a list of members in text order, and the repeated "b" is kept rather than
// merged.
TEST(JsonReader, HeldObjectsKeepOrderAndRepeats) {
    const auto read = read_all(R"( { "b" : [true, null] , "a":false, "b":{} } )");
    ASSERT_TRUE(read.has_value());
    const auto& members = std::get<JsonContent::Object>(read->value);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "b");
    EXPECT_EQ(members[1].name, "a");
    EXPECT_EQ(members[2].name, "b");
    const auto& array = std::get<JsonContent::Array>(members[0].value.value);
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(std::get<bool>(array[0].value), true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(array[1].value));
}

// 127 nested levels read fine. The 128th opening bracket fails at column 128, right after that
// bracket is consumed.
TEST(JsonReader, NestingLimitCountsOpenedLevels) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_all(nested(127)).has_value());
    const auto deep = read_all(nested(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), (JsonError{"recursion limit exceeded", 1, 128}));
    // Objects count too, and closed levels are given back.
    std::string objects;
    // 126 keyed openers plus one "{}" make 127 levels, closed by the brace of "{}" and 126 more.
    for (int k = 0; k < 127; ++k) objects += k == 126 ? "{}" : "{\"a\":";
    objects += std::string(126, '}');
    EXPECT_TRUE(read_all(objects).has_value());
    // Each branch reaches 1 + 126 = 127 levels, which passes only because the first branch's
    // levels are given back when it closes.
    std::string siblings = "[";
    siblings += nested(126);
    siblings += ',';
    siblings += nested(126);
    siblings += ']';
    EXPECT_TRUE(read_all(siblings).has_value());
}

// A million levels are skipped with no limit. The unpaired surrogate escape inside the string is
// accepted because the skipped string is never decoded.
TEST(JsonReader, SkipsValuesOfAnyDepthWithoutTheLimit) {
    const std::size_t depth = 1'000'000;
    std::string text(depth, '[');
    text += "1,{\"k\\\"\":[\"\\ud800 is fine unread\",-2.5e+3,null,true]}";
    text += std::string(depth, ']');
    text += " 7";
    JsonReader reader(text);
    ASSERT_TRUE(reader.skip_value().has_value());
    // The reader stands right after the skipped value.
    const auto next = reader.read_content();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(std::get<std::uint64_t>(next->value), 7u);
}

// A trailing comma while skipping reports "expected value", not the "trailing comma" that held
// reading gives.
TEST(JsonReader, SkippedValuesMustBeWellFormed) {
    const SyntaxCase cases[] = {
        {"open array", "[[1]", "EOF while parsing a list", 1, 4},
        {"open object", "{\"a\":{}", "EOF while parsing an object", 1, 7},
        {"missing comma", "[1 2]", "expected `,` or `]`", 1, 4},
        {"object member without colon", "{\"a\" 1}", "expected `:`", 1, 6},
        {"key not a string", "{\"a\":1,2:3}", "key must be a string", 1, 8},
        {"trailing comma in array", "[1,]", "expected value", 1, 4},
        {"bad number", "[01]", "invalid number", 1, 3},
        {"bad escape", "[\"\\x\"]", "invalid escape", 1, 4},
        {"raw control byte in string", "[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string", 1,
         4},
    };
    for (const SyntaxCase& c : cases) {
        JsonReader reader(c.text);
        const auto skipped = reader.skip_value();
        ASSERT_FALSE(skipped.has_value()) << c.what;
        EXPECT_EQ(reader.locate(skipped.error()), (JsonError{c.message, c.line, c.column})) << c.what;
    }
}

// A scalar ahead is read in order to describe it, so the column lands after it. Arrays and objects
// are not read and stay at column 0. An integer beyond the unsigned range is described as floating
// point.
TEST(JsonReader, InvalidTypeDescribesTheValueAhead) {
    struct Case {
        std::string text;
        std::string message;
        std::uint64_t column;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected u64", 4},
        {"true", "invalid type: boolean `true`, expected u64", 4},
        {"-12", "invalid type: integer `-12`, expected u64", 3},
        {"1.5e300", "invalid type: floating point `1.5e300`, expected u64", 7},
        {"0.25", "invalid type: floating point `0.25`, expected u64", 4},
        {"100000000000000000000", "invalid type: floating point `1e20`, expected u64", 21},
        {"-0", "invalid type: floating point `-0.0`, expected u64", 2},
        {R"("a\"b\\c\n")", R"(invalid type: string "a\"b\\c\n", expected u64)", 11},
        // An array or object is described unread.
        {"[1]", "invalid type: sequence, expected u64", 0},
        {"{}", "invalid type: map, expected u64", 0},
    };
    for (const Case& c : cases) {
        JsonReader reader(c.text);
        const JsonFailure failure = reader.invalid_type_ahead("u64");
        EXPECT_EQ(reader.locate(failure), (JsonError{c.message, 1, c.column})) << c.text;
    }
}

// Values print in plain decimal with at least one fraction digit up to 1e15 and down to 0.00001,
// and in exponent form outside that range. The digits are the shortest that give the value back,
// and negative zero keeps its sign.
TEST(JsonError, FloatingPointDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},       {0.1, "0.1"},      {123456.0, "123456.0"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},     {1.5e16, "1.5e16"}, {0.001, "0.001"},      {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {-2.5, "-2.5"},     {0.0, "0.0"},      {-0.0, "-0.0"},         {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_floating(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace quilvenor::graph
