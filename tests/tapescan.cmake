# The lister's programs end to end.
module_test(tapescan_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_e2e_test.cpp)
target_link_libraries(tapescan_e2e_test PRIVATE voc PkgConfig::SNDFILE)
target_compile_definitions(tapescan_e2e_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>")
add_dependencies(tapescan_e2e_test tapescan tapescan-wav)

module_test(tapescan_pty_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_pty_test.cpp)
target_link_libraries(tapescan_pty_test PRIVATE voc util)
target_compile_definitions(tapescan_pty_test PRIVATE TAPESCAN_BIN="$<TARGET_FILE:tapescan>")
add_dependencies(tapescan_pty_test tapescan)

# Recorded in real time from a sound server: run alone, so that no other test's load
# makes the server drop sound.
add_executable(tapescan_pulse_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_pulse_test.cpp)
target_link_libraries(tapescan_pulse_test PRIVATE voc GTest::gtest GTest::gtest_main test_support)
gtest_discover_tests(tapescan_pulse_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
target_compile_definitions(tapescan_pulse_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>")
add_dependencies(tapescan_pulse_test tapescan tapescan-wav)

module_test(tapescan_models_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_models_test.cpp)
target_link_libraries(tapescan_models_test PRIVATE voc)
target_compile_definitions(tapescan_models_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>")
add_dependencies(tapescan_models_test tapescan tapescan-wav)

module_test(tapescan_edges_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_edges_test.cpp)
target_link_libraries(tapescan_edges_test PRIVATE voc)
target_compile_definitions(tapescan_edges_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>" SIGNFLIP_BIN="$<TARGET_FILE:signflip>"
  SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(tapescan_edges_test tapescan tapescan-wav signflip)

module_test(tapescan_faults_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_faults_test.cpp)
target_link_libraries(tapescan_faults_test PRIVATE voc PkgConfig::SNDFILE)
target_compile_definitions(tapescan_faults_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>")
add_dependencies(tapescan_faults_test tapescan tapescan-wav)

module_test(tapescan_process_test ${CMAKE_CURRENT_SOURCE_DIR}/tapescan_process_test.cpp)
target_link_libraries(tapescan_process_test PRIVATE voc PkgConfig::SNDFILE)
target_compile_definitions(tapescan_process_test PRIVATE
  TAPESCAN_BIN="$<TARGET_FILE:tapescan>" TAPESCAN_WAV_BIN="$<TARGET_FILE:tapescan-wav>" SIGNFLIP_BIN="$<TARGET_FILE:signflip>")
add_dependencies(tapescan_process_test tapescan tapescan-wav signflip)
