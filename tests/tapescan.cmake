# The lister's programs end to end.

# A test of the built programs, from NAME.cpp: each of PROGRAMS is built before it and
# named to it by a definition, TAPESCAN_WAV_BIN for tapescan-wav; LIBS are linked
# besides the tests' helpers. SERIAL: run alone.
function(program_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "" "PROGRAMS;LIBS")
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock test_support ${arg_LIBS})
  set(serial)
  if(arg_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${serial})
  foreach(program IN LISTS arg_PROGRAMS)
    string(TOUPPER "${program}_BIN" define)
    string(REPLACE "-" "_" define "${define}")
    target_compile_definitions(${name} PRIVATE "${define}=\"$<TARGET_FILE:${program}>\"")
  endforeach()
  add_dependencies(${name} ${arg_PROGRAMS})
endfunction()

program_test(tapescan_e2e_test PROGRAMS tapescan tapescan-wav LIBS voc PkgConfig::SNDFILE)
program_test(tapescan_pty_test PROGRAMS tapescan tapescan-wav LIBS voc util)
# Recorded in real time from a sound server: run alone, so that no other test's load
# makes the server drop sound.
program_test(tapescan_pulse_test SERIAL PROGRAMS tapescan tapescan-wav LIBS voc)
program_test(tapescan_models_test PROGRAMS tapescan tapescan-wav LIBS voc)
program_test(tapescan_edges_test PROGRAMS tapescan tapescan-wav signflip LIBS voc)
target_compile_definitions(tapescan_edges_test PRIVATE SOURCE_DIR="${PROJECT_SOURCE_DIR}")
program_test(tapescan_faults_test PROGRAMS tapescan tapescan-wav LIBS voc PkgConfig::SNDFILE)
program_test(tapescan_process_test PROGRAMS tapescan tapescan-wav signflip LIBS voc PkgConfig::SNDFILE)
program_test(tapescan_conventions_test PROGRAMS tapescan tapescan-wav signflip LIBS voc)
target_compile_definitions(tapescan_conventions_test PRIVATE TAPESCAN_VERSION="${PROJECT_VERSION}")
