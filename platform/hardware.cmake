# The hardware half of the platform layer: the virtual PC, the speaker's sound, sinks.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

add_library(platform_hw STATIC
  ${CMAKE_CURRENT_LIST_DIR}/virtual_pc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speaker_sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_sinks.cpp
)
target_link_libraries(platform_hw PUBLIC platform PRIVATE PkgConfig::SOXR PkgConfig::SNDFILE)

# The sound device, only for the programs that play to one.
add_library(platform_device STATIC ${CMAKE_CURRENT_LIST_DIR}/device_sink.cpp)
target_link_libraries(platform_device PUBLIC platform_hw PRIVATE PkgConfig::SDL2 PkgConfig::ALSA)

if(BUILD_TESTING)
  module_test(platform_hw_test
    ${CMAKE_CURRENT_LIST_DIR}/virtual_pc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speaker_sound_test.cpp
  )
  target_link_libraries(platform_hw_test PRIVATE platform_device platform_hw PkgConfig::SNDFILE)
endif()
