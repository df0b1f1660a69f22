# cmake -DPROGRAM=tapescan-wav -DVOC=FILE.voc -DEXPECTED=FILE.listing -DOUT=PREFIX -P check_listing.cmake
# Renders VOC to PREFIX.wav with standard input from /dev/null, keeps the standard output
# in PREFIX.out and fails unless the status is 0, the output is EXPECTED byte for byte
# and the WAV file starts with its RIFF header.
cmake_minimum_required(VERSION 3.25)
file(REMOVE ${OUT}.out ${OUT}.wav)
execute_process(COMMAND ${PROGRAM} ${VOC} ${OUT}.wav
  INPUT_FILE /dev/null OUTPUT_FILE ${OUT}.out RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ${VOC}: status ${status}, 0 expected")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.out ${EXPECTED} RESULT_VARIABLE differs)
if(differs)
  file(READ ${OUT}.out got HEX)
  file(READ ${EXPECTED} want HEX)
  string(LENGTH "${got}" got_length)
  string(LENGTH "${want}" want_length)
  math(EXPR got_length "${got_length} / 2")
  math(EXPR want_length "${want_length} / 2")
  message(FATAL_ERROR "${VOC}: the listing in ${OUT}.out (${got_length} bytes) is not ${EXPECTED} (${want_length} bytes)")
endif()
file(READ ${OUT}.wav riff LIMIT 4 HEX)
if(NOT riff STREQUAL "52494646")
  message(FATAL_ERROR "${OUT}.wav does not start with RIFF")
endif()
