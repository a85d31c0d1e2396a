#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quilvenor::core {

enum class DiagnosticSeverity : std::uint8_t { note = 0, warning = 1, error = 2 };

// The graph element a diagnostic concerns; absent elements stay empty.
struct DiagnosticTarget {
    std::optional<std::string> operation;
    // Plain decimal digits of the node identifier.
    std::optional<std::string> node;
    std::optional<std::string> port;
    std::optional<std::string> parameter;

    friend bool operator==(const DiagnosticTarget&, const DiagnosticTarget&) = default;
};

struct Diagnostic {
    std::string code;
    DiagnosticTarget target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> details;
    std::vector<Diagnostic> related;
    DiagnosticSeverity severity = DiagnosticSeverity::error;

    // A canonical upper-snake-case code and a message that is not blank.
    [[nodiscard]] static std::expected<Diagnostic, DiagnosticError> error(std::string_view code,
                                                                          DiagnosticTarget target,
                                                                          std::string_view message);

    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

[[nodiscard]] bool is_canonical_diagnostic_code(std::string_view code) noexcept;

}  // namespace quilvenor::core
