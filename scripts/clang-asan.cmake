# Initial cache for the sanitizer build (cmake -C scripts/clang-asan.cmake):
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, and libFuzzer's
# coverage instrumentation, so that one build serves the sanitized tests and
# the fuzz targets.
#
# libstdc++ 12 offers std::expected only to compilers that announce C++20
# concepts in full (__cpp_concepts >= 202002L). Clang 16 implements what it
# needs (conditionally trivial special members) but still announces 201907L;
# clang 14 lacks the feature, so it cannot build this code at all.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
# Undefined behaviour is reported as recoverable so that the suppression file
# can name known cases; UBSAN_OPTIONS=halt_on_error=1 still stops at the rest.
set(_flags "-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer")
set(_flags "${_flags} -D__cpp_concepts=202002L -Wno-macro-redefined")
set(CMAKE_C_FLAGS "${_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${_flags}" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only" CACHE STRING "" FORCE)
set(QUILVENOR_BUILD_TESTS ON CACHE BOOL "" FORCE)
set(QUILVENOR_BUILD_FUZZ ON CACHE BOOL "" FORCE)
# The Python tests load the instrumented module into the system interpreter,
# which needs the sanitizer runtime first in the process.
execute_process(COMMAND clang++-16 -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE _runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUILVENOR_PYTHON_PRELOAD "${_runtime}" CACHE STRING "" FORCE)
# Leaks are looked for in the native tests and in one interpreter run of its
# own (scripts/sanitizers.sh), not in every pytest process.
# (Appended, so that what scripts/sanitizer-env.sh exports stays in force.)
set(QUILVENOR_PYTHON_TEST_ENV
    "ASAN_OPTIONS=string_append::detect_leaks=0"
    "UBSAN_OPTIONS=string_append::halt_on_error=1:print_stacktrace=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/ubsan.supp"
    CACHE STRING "" FORCE)
