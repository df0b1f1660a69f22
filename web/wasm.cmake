# The web page's build, configured by emcmake (Makefile: `make web`, into build-web/):
# the system's own modules and the platform layer compiled to wasm, with libsoxr built
# for wasm from its Debian source (web/build_soxr.sh, found through pkg-config), and
# the page's program (web/page_main.cpp) beside the page's files in build-web/site/.
# No threads: the sound chain runs its stages on the machine's thread.
set(BUILD_TESTING OFF)
set(ENV{PKG_CONFIG_PATH} ${CMAKE_BINARY_DIR}/deps/prefix/lib/pkgconfig)
find_package(PkgConfig REQUIRED)
# emcc's links run acorn, which Debian keeps where node does not look by itself.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")
find_package(Threads REQUIRED)

# C++ errors are the system's way of reporting (the unhandled-error report): wasm's own
# exception handling, which costs nothing until one is thrown. The loops the compiler
# makes vector code of (the integration, the cone, the page sink's waveform) in wasm's
# 128-bit vectors: an hour of sound renders in 3.6 s instead of 4.8 s on one core.
add_compile_options(-fwasm-exceptions -O3 -msimd128 -include ${PROJECT_SOURCE_DIR}/web/libcxx_compat.h)
add_link_options(-fwasm-exceptions)

# pkg-config names libsoxr by -L and -l (the toolchain finds no libraries outside its own).
link_directories(${CMAKE_BINARY_DIR}/deps/prefix/lib)
add_subdirectory(platform)
add_subdirectory(dos)
add_subdirectory(voc)
add_subdirectory(speaker)
add_subdirectory(tapescan ${CMAKE_BINARY_DIR}/tapescan_core)
add_subdirectory(web)
