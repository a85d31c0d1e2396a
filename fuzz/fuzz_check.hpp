#pragma once

// What the fuzz targets assert: a broken promise aborts with a message, which
// libFuzzer reports as a finding together with the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define QUILVENOR_FUZZ_CHECK(condition)                                                               \
    do {                                                                                              \
        if (!(condition)) ::quilvenor::fuzz::fail(__FILE__, __LINE__, #condition);                    \
    } while (false)

namespace quilvenor::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

[[nodiscard]] inline bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace quilvenor::fuzz
