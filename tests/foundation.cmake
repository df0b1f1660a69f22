# The platform layer's ways out, run as a separate program under a pseudo-terminal.
add_executable(term_probe ${CMAKE_CURRENT_SOURCE_DIR}/term_probe.cpp)
target_link_libraries(term_probe PRIVATE dos platform)
module_test(terminal_test ${CMAKE_CURRENT_SOURCE_DIR}/terminal_test.cpp)
target_link_libraries(terminal_test PRIVATE util)
target_compile_definitions(terminal_test PRIVATE TERM_PROBE="$<TARGET_FILE:term_probe>")
add_dependencies(terminal_test term_probe)
