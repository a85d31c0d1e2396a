# BLAKE3 comes from the reference C implementation that Debian ships in the
# librust-blake3-dev package; it is compiled here into a static library with
# its runtime SIMD dispatch.
file(GLOB _blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
set(BLAKE3_SOURCE_DIR "" CACHE PATH "Folder holding the BLAKE3 reference C sources")
if(NOT BLAKE3_SOURCE_DIR)
    foreach(_dir IN LISTS _blake3_candidates)
        if(EXISTS "${_dir}/blake3.c" AND EXISTS "${_dir}/blake3_dispatch.c")
            set(BLAKE3_SOURCE_DIR "${_dir}")
        endif()
    endforeach()
endif()
if(NOT BLAKE3_SOURCE_DIR OR NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.c")
    message(FATAL_ERROR
        "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c: "
        "install the Debian package librust-blake3-dev (scripts/install-deps.sh)")
endif()
message(STATUS "BLAKE3 sources: ${BLAKE3_SOURCE_DIR}")

add_library(quilvenor_blake3 STATIC
    ${BLAKE3_SOURCE_DIR}/blake3.c
    ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
    ${BLAKE3_SOURCE_DIR}/blake3_portable.c
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(quilvenor_blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
set_target_properties(quilvenor_blake3 PROPERTIES C_VISIBILITY_PRESET hidden)
# The assembly files need no executable stack.
target_compile_options(quilvenor_blake3 PRIVATE $<$<COMPILE_LANGUAGE:ASM>:-Wa,--noexecstack>)
