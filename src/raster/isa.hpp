#pragma once

#include <cstdint>
#include <vector>

namespace quilvenor::raster {

// Instruction-set levels of the kernels and the colour conversions, chosen at
// run time so that the default build stays baseline x86-64. Every level
// computes the same bits; tests run each one the processor supports.
enum class Isa : std::uint8_t {
    baseline,
    avx2,    // AVX2 with FMA; FMA only where the arithmetic itself is fused
    avx512,  // AVX-512 F, VL, DQ and BW, besides AVX2 and FMA
};

[[nodiscard]] bool isa_supported(Isa isa) noexcept;
// The widest supported level.
[[nodiscard]] Isa best_isa() noexcept;
// Every supported level, narrowest first.
[[nodiscard]] std::vector<Isa> supported_isas();

}  // namespace quilvenor::raster
