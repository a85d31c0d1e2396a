/*
 * Checks that JsonWriter escapes string bytes and prints integers, booleans and null. Each value
 * goes through the writer's calls and is read back whole with take(). The writer adds no
 * separators of its own, so commas appear only where punctuation() writes them.
 */
#include "graph/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quilvenor::graph {
namespace {

// Wraps one string value in a fresh writer, so the result is the quoted, escaped text alone.
std::string written(std::string_view text) {
    JsonWriter w;
    w.string(text);
    return w.take();
}

TEST(JsonWriter, EscapesEveryByteByTheTable) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        std::string expected;
        switch (b) {
            case 0x22: expected = "\\\""; break;
            case 0x5C: expected = "\\\\"; break;
            case 0x08: expected = "\\b"; break;
            case 0x09: expected = "\\t"; break;
            case 0x0A: expected = "\\n"; break;
            case 0x0C: expected = "\\f"; break;
            case 0x0D: expected = "\\r"; break;
            default: {
                if (b < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    expected = std::string("\\u00") + hex[b >> 4] + hex[b & 0xF];
                } else {
                    expected = std::string(1, c);
                }
            }
        }
        EXPECT_EQ(written(std::string(1, c)), "\"" + expected + "\"") << "byte " << b;
    }
}

TEST(JsonWriter, StringsMixRunsAndEscapes) {
    EXPECT_EQ(written(""), "\"\"");
    EXPECT_EQ(written("say \"hi\"\\\n\tnow\x01/\x1b\x7f caf\xc3\xa9"),
              "\"say \\\"hi\\\"\\\\\\n\\tnow\\u0001/\\u001b\x7f caf\xc3\xa9\"");
    // Content is written as bytes, whatever they are.
    EXPECT_EQ(written(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(JsonWriter, IntegersInPlainDecimal) {
    JsonWriter w;
    w.unsigned_integer(0);
    w.punctuation(',');
    w.unsigned_integer(UINT64_MAX);
    w.punctuation(',');
    w.signed_integer(-1);
    w.punctuation(',');
    w.signed_integer(INT64_MIN);
    w.punctuation(',');
    w.signed_integer(INT64_MAX);
    w.punctuation(',');
    w.boolean(true);
    // There is no punctuation between these two calls, so the expected text runs them together as
    // truenull.
    w.null();
    EXPECT_EQ(w.take(), "0,18446744073709551615,-1,-9223372036854775808,9223372036854775807,truenull");
}

}  // namespace
}  // namespace quilvenor::graph
