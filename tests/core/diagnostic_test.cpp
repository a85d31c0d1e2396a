/*
 * Tests the canonical diagnostic code rule and the construction of error diagnostics, with their
 * messages and field defaults.
 */
#include "core/diagnostic.hpp"

#include <gtest/gtest.h>

namespace quilvenor::core {
namespace {

TEST(Diagnostic, CodeRule) {
    // As these cases show, a canonical code starts with an upper-case letter and goes on with
    // upper-case letters, digits or underscores; an empty code fails.
    for (const char* good : {"GRAPH_CYCLE", "A", "A1", "A_"}) EXPECT_TRUE(is_canonical_diagnostic_code(good)) << good;
    for (const char* bad : {"", "graph_cycle", "1A", "_A", "GRAPH-CYCLE", "GRAPH CYCLE"}) {
        EXPECT_FALSE(is_canonical_diagnostic_code(bad)) << bad;
    }
}

TEST(Diagnostic, Construction) {
    // The code is checked before the message: a bad code with an empty message reports the code.
    EXPECT_EQ(Diagnostic::error("bad", {}, "").error(), DiagnosticError::code_not_canonical);
    for (const char* blank : {"", "  \t", "\n\r", "\xc2\xa0", "\xe3\x80\x80"}) {
        EXPECT_EQ(Diagnostic::error("GRAPH_CYCLE", {}, blank).error(), DiagnosticError::message_empty);
    }
    DiagnosticTarget target;
    target.node = "18446744073709551615";
    target.operation = "quilvenor.core.identity";
    const auto d = Diagnostic::error("GRAPH_CYCLE", target, " x ");
    ASSERT_TRUE(d);
    // Only a blank message is refused; a kept message is stored as given, spaces included.
    EXPECT_EQ(d->message, " x ");
    EXPECT_EQ(d->code, "GRAPH_CYCLE");
    EXPECT_EQ(d->target, target);
    EXPECT_EQ(d->severity, DiagnosticSeverity::error);
    EXPECT_TRUE(d->details.empty());
    EXPECT_TRUE(d->related.empty());
    EXPECT_EQ(text(DiagnosticError::code_not_canonical), "diagnostic code is not canonical");
    EXPECT_EQ(text(DiagnosticError::message_empty), "diagnostic message must not be empty");
}

}  // namespace
}  // namespace quilvenor::core
