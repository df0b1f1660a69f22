module_benchmark(trace_bench ${CMAKE_CURRENT_SOURCE_DIR}/trace_bench.cpp)
target_link_libraries(trace_bench PRIVATE platform)
