/*
 * Plain value record for one evaluation: diagnostics, peak memory in bytes, and counts of
 * evaluated nodes, reused nodes and produced samples.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/diagnostic.hpp"

namespace quilvenor::core {

// The statistics of one evaluation.
struct EvaluationReport {
    std::vector<Diagnostic> diagnostics;
    std::uint64_t peak_memory_bytes = 0;
    std::uint64_t evaluated_nodes = 0;
    std::uint64_t reused_nodes = 0;
    std::uint64_t produced_samples = 0;

    friend bool operator==(const EvaluationReport&, const EvaluationReport&) = default;
};

}  // namespace quilvenor::core
