/*
 * Builds error diagnostics only after checking their inputs: the code must be upper-snake-case and
 * the message must not be blank, and either failure returns a DiagnosticError instead of a
 * Diagnostic.
 */
#include "core/diagnostic.hpp"

#include "core/unicode.hpp"

namespace quilvenor::core {

bool is_canonical_diagnostic_code(std::string_view code) noexcept {
    // The first character must be an upper-case letter, so an empty code, "_X" and "9A" all fail,
    // while "E_42" passes.
    if (code.empty() || code.front() < 'A' || code.front() > 'Z') return false;
    for (char c : code.substr(1)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::expected<Diagnostic, DiagnosticError> Diagnostic::error(std::string_view code, DiagnosticTarget target,
                                                             std::string_view message) {
    // The code is checked before the message, so a call with both wrong reports
    // code_not_canonical.
    if (!is_canonical_diagnostic_code(code)) return std::unexpected(DiagnosticError::code_not_canonical);
    if (is_blank(message)) return std::unexpected(DiagnosticError::message_empty);
    // Details and related stay empty; the caller appends them to the returned value.
    Diagnostic d;
    d.code = std::string(code);
    d.target = std::move(target);
    d.message = std::string(message);
    d.severity = DiagnosticSeverity::error;
    return d;
}

}  // namespace quilvenor::core
