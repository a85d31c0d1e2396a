#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/descriptor.hpp"

namespace quilvenor::core {

// While a kernel runs, all four counts are held against the memory limit; the
// scratch count alone against the scratch limit.
struct MemoryEstimate {
    std::uint64_t output_bytes = 0;
    std::uint64_t scratch_bytes = 0;
    std::uint64_t first_auxiliary_bytes = 0;
    std::uint64_t second_auxiliary_bytes = 0;

    friend bool operator==(const MemoryEstimate&, const MemoryEstimate&) = default;
};

using ConformanceFeature = std::uint8_t;

struct OperationAnalysis {
    MemoryEstimate memory;
    std::uint64_t support_x = 0;
    std::uint64_t support_y = 0;
    // Three fields no operation fills.
    std::vector<std::string> hints;
    std::optional<std::uint64_t> tile_size;
    std::uint64_t passes = 0;
    std::uint64_t source_samples = 0;
    std::uint64_t output_samples = 0;
    std::uint64_t work_samples = 0;
    ComputationClass computation_class = ComputationClass::identity;
    bool supported = false;
    bool approximate = false;

    friend bool operator==(const OperationAnalysis&, const OperationAnalysis&) = default;
};

}  // namespace quilvenor::core
