# Initial cache for the ThreadSanitizer build (cmake -C scripts/clang-tsan.cmake).
# See clang-asan.cmake for the compiler and the __cpp_concepts definition.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
set(_flags "-fsanitize=thread -fno-omit-frame-pointer -D__cpp_concepts=202002L -Wno-macro-redefined")
set(CMAKE_C_FLAGS "${_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${_flags}" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only" CACHE STRING "" FORCE)
set(QUILVENOR_BUILD_TESTS ON CACHE BOOL "" FORCE)
execute_process(COMMAND clang++-16 -print-file-name=libclang_rt.tsan-x86_64.so
    OUTPUT_VARIABLE _runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QUILVENOR_PYTHON_PRELOAD "${_runtime}" CACHE STRING "" FORCE)
set(QUILVENOR_PYTHON_TEST_ENV
    "TSAN_OPTIONS=string_append::halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp"
    CACHE STRING "" FORCE)
