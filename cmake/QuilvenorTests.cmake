# One test executable per source file tests/<sub>/<name>_test.cpp, registered
# with ctest as <sub>.<name>, so that each file builds and runs on its own.
function(quilvenor_add_tests sub)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(_source IN LISTS _sources)
        get_filename_component(_name ${_source} NAME_WE)
        string(REGEX REPLACE "_test$" "" _short ${_name})
        set(_target ${sub}_${_name})
        add_executable(${_target} ${_source})
        target_link_libraries(${_target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
        add_test(NAME ${sub}.${_short} COMMAND ${_target})
    endforeach()
endfunction()
