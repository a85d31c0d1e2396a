/*
 * Reports which instruction-set levels the running processor offers, so callers can pick a kernel
 * level at run time. Feature tests run only on x86-64 builds; elsewhere only the baseline level is
 * reported as supported.
 */
#include "raster/isa.hpp"

namespace quilvenor::raster {

namespace {

bool cpu_has_avx2() noexcept {
#if defined(__x86_64__)
    // The CPU feature data must be initialised before __builtin_cpu_supports can be relied on when
    // this runs early, such as from a static initialiser.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool cpu_has_avx512() noexcept {
#if defined(__x86_64__)
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

}  // namespace

bool isa_supported(Isa isa) noexcept {
    switch (isa) {
        case Isa::baseline: return true;
        case Isa::avx2: return cpu_has_avx2();
        case Isa::avx512: return cpu_has_avx512();
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

Isa best_isa() noexcept {
    // Computed once, on the first call, and reused by every later call.
    static const Isa best = cpu_has_avx512() ? Isa::avx512 : cpu_has_avx2() ? Isa::avx2 : Isa::baseline;
    return best;
}

std::vector<Isa> supported_isas() {
    std::vector<Isa> out;
    for (Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512}) {
        if (isa_supported(isa)) out.push_back(isa);
    }
    return out;
}

}  // namespace quilvenor::raster
