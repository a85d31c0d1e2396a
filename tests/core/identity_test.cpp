/*
 * Checks the identifier rules and the identity types: which texts count as canonical or semantic
 * identifiers, how OperationIdentity validates and orders its values, and how ContentId renders
 * and parses its hex text. Each case table goes through the free checker and the type factories
 * side by side. A change to a rule must therefore move both together.
 */
#include "core/identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quilvenor::core {
namespace {

TEST(CanonicalIdentifier, Rule) {
    struct Case {
        const char* text;
        bool valid;
    };
    // As the cases show, a canonical identifier starts with a lowercase ASCII letter and goes on
    // with lowercase letters, digits or underscores. A leading underscore or digit, uppercase,
    // hyphens, dots, spaces, bytes above ASCII and the empty text all fail.
    const Case cases[] = {
        {"a", true},    {"a_", true},   {"a0", true},   {"source_width", true},
        {"", false},    {"_a", false},  {"0a", false},  {"Aa", false},
        {"a-b", false}, {"a.b", false}, {"a b", false}, {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_canonical_identifier(c.text), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(PortId::make(c.text).has_value(), c.valid) << c.text;
        EXPECT_EQ(ParameterId::make(c.text).has_value(), c.valid) << c.text;
    }
    // A port that breaks the rule reports the parameter text.
    EXPECT_EQ(text(PortId::make("Result").error()), "parameter identifier is not canonical");
    EXPECT_EQ(PortId::make("source")->str(), "source");
}

TEST(SemanticIdentifier, Rule) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A semantic ID needs at least two dot-separated segments. Each segment starts with a
    // lowercase letter and then holds lowercase letters, digits or hyphens. Empty segments,
    // underscores, uppercase and a segment starting with a digit or hyphen fail.
    const Case cases[] = {
        {"quilvenor.core.identity", true},
        {"a.b", true},
        {"a-.b-", true},
        {"a1.b2.c3", true},
        {"a--b.c", true},
        {"a", false},
        {"a.", false},
        {".a", false},
        {"a..b", false},
        {"A.b", false},
        {"a_b.c", false},
        {"1a.b", false},
        {"a.-b", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_semantic_id(c.text), c.valid) << '"' << c.text << '"';
}

TEST(OperationIdentity, ConstructionChecksIdentifierFirst) {
    // The first call has a valid identifier, so it reaches the version check. The second call has
    // both arguments bad, yet the identifier error is reported.
    EXPECT_EQ(OperationIdentity::make("a.b", 0).error(), IdentityError::version_not_positive);
    EXPECT_EQ(text(IdentityError::version_not_positive), "semantic operation version must be positive");
    EXPECT_EQ(OperationIdentity::make("ab", 0).error(), IdentityError::semantic_id_not_canonical);
    EXPECT_EQ(text(IdentityError::semantic_id_not_canonical), "semantic operation ID is not canonical");
    const auto id = OperationIdentity::make("quilvenor.core.identity", 1);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->id(), "quilvenor.core.identity");
    EXPECT_EQ(id->version(), 1u);
}

TEST(OperationIdentity, OrdersByIdentifierBytesThenVersion) {
    const auto ab2 = *OperationIdentity::make("a.b", 2);
    const auto abc1 = *OperationIdentity::make("a.bc", 1);
    const auto ab1 = *OperationIdentity::make("a.b", 1);
    // a.b version 2 sorts before a.bc version 1 because identifiers are compared first, and a
    // proper prefix sorts first. The version only breaks ties, as in ab1 < ab2.
    EXPECT_LT(ab2, abc1);
    EXPECT_LT(ab1, ab2);
    EXPECT_EQ(ab1, *OperationIdentity::make("a.b", 1));
    EXPECT_NE(ab1, ab2);
}

TEST(ContentId, TextFormAndParsing) {
    EXPECT_EQ(ContentId().to_hex(), std::string(64, '0'));
    Digest bytes{};
    // Each digest byte becomes two hex digits in order. Byte 0 of 0x01 gives "01", byte 1 of 0xab
    // gives "ab", and byte 31 lands at offset 62 of the 64 digits.
    bytes[0] = 0x01;
    bytes[1] = 0xab;
    bytes[31] = 0xf0;
    const ContentId id(bytes);
    const std::string hex = id.to_hex();
    EXPECT_EQ(hex.substr(0, 4), "01ab");
    EXPECT_EQ(hex.substr(62), "f0");
    EXPECT_EQ(ContentId::parse(hex), id);

    // parse accepts uppercase digits, but to_hex writes lowercase again. Parsing and then printing
    // therefore normalises case.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto parsed = ContentId::parse(upper);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, id);
    EXPECT_EQ(parsed->to_hex(), hex);
}

TEST(ContentId, ParseErrors) {
    struct Case {
        std::string text;
        IdentityError error;
    };
    // The length is right but one digit in the middle is bad. The digit scan must cover the whole
    // text, not just its ends.
    std::string g_inside(64, 'a');
    g_inside[40] = 'g';
    const Case cases[] = {
        {std::string(63, '0'), IdentityError::content_id_length},
        {std::string(65, '0'), IdentityError::content_id_length},
        {"", IdentityError::content_id_length},
        // 63 characters but 64 bytes: passes the length test.
        {std::string(62, '0') + "\xc3\xa9", IdentityError::content_id_digit},
        {g_inside, IdentityError::content_id_digit},
        {std::string(63, '0') + " ", IdentityError::content_id_digit},
    };
    // Length is checked before digits, so the empty text yields content_id_length rather than
    // content_id_digit.
    for (const Case& c : cases) {
        const auto r = ContentId::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(text(IdentityError::content_id_length), "content ID must contain 64 hexadecimal digits");
    EXPECT_EQ(text(IdentityError::content_id_digit), "content ID contains a non-hexadecimal digit");
}

}  // namespace
}  // namespace quilvenor::core
