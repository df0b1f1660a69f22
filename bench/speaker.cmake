# The speaker playback: HALVE, WAV rendering speed, CPU share of a real-time run.
module_benchmark(speaker_bench ${CMAKE_CURRENT_LIST_DIR}/speaker_bench.cpp)
target_link_libraries(speaker_bench PRIVATE speaker platform_pc)
