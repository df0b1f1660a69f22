# Reading one 16 MiB voice block through VOC_IO over the host file layer, beside
# plain read(2) in chunks of the same size.
module_benchmark(voc_bench ${CMAKE_CURRENT_SOURCE_DIR}/voc_bench.cpp)
target_link_libraries(voc_bench PRIVATE voc)
