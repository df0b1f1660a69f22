# libsoxr, built into the programs from Debian's source package (scripts/packages.sh,
# fetch_soxr_source, puts its tarball in the cache), as Debian builds its libsoxr0 but
# as a static library without OpenMP: a run maps neither libsoxr nor libgomp (whose
# set-up reads the processors and their affinity at load), and the sound chain's one
# channel was never resampled on more than one thread. The engines, their SIMD code
# and the FFT are Debian's choice (the defaults), and so are the compiler flags of its
# package (debian/rules: dh's CMake build, build type None, the hardening flags), so
# that the resampler gives the same samples; Debian's one patch only mends the
# versions in its CMake files. The library is the target `soxr`.
include(ExternalProject)

set(_soxr_cache "$ENV{TAPESCAN_CACHE}")
if(NOT _soxr_cache)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_soxr_cache "$ENV{XDG_CACHE_HOME}/tapescan")
  else()
    set(_soxr_cache "$ENV{HOME}/.cache/tapescan")
  endif()
endif()
set(SOXR_SOURCE "" CACHE FILEPATH "libsoxr's source: the orig tarball of Debian's source package")
# Looked for in the cache when none is given, or the one found before is gone.
if(NOT SOXR_SOURCE OR NOT EXISTS "${SOXR_SOURCE}")
  file(GLOB _soxr_tarballs "${_soxr_cache}/src/libsoxr_*.orig.tar.*")
  list(SORT _soxr_tarballs)
  set(_soxr_found "")
  if(_soxr_tarballs)
    list(GET _soxr_tarballs 0 _soxr_found)
  endif()
  set_property(CACHE SOXR_SOURCE PROPERTY VALUE "${_soxr_found}")
endif()
if(NOT SOXR_SOURCE OR NOT EXISTS "${SOXR_SOURCE}")
  message(FATAL_ERROR "libsoxr's source is not in ${_soxr_cache}/src: `bash scripts/deps.sh build` fetches it "
                      "(make does so first), or give its tarball with -DSOXR_SOURCE=PATH")
endif()

set(_soxr_prefix "${CMAKE_BINARY_DIR}/libsoxr")
set(_soxr_cflags "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -D_FORTIFY_SOURCE=2")
ExternalProject_Add(soxr_build
  URL "${SOXR_SOURCE}"
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PREFIX "${CMAKE_BINARY_DIR}/libsoxr-build"
  INSTALL_DIR "${_soxr_prefix}"
  CMAKE_ARGS -Wno-dev
             -DCMAKE_BUILD_TYPE=None
             "-DCMAKE_C_FLAGS=${_soxr_cflags}"
             -DCMAKE_POSITION_INDEPENDENT_CODE=ON
             -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
             -DLIB_INSTALL_DIR=<INSTALL_DIR>/lib
             -DBUILD_SHARED_LIBS=OFF
             -DWITH_OPENMP=OFF
             -DWITH_LSR_BINDINGS=OFF
             -DBUILD_TESTS=OFF
             -DBUILD_EXAMPLES=OFF
  BUILD_BYPRODUCTS "${_soxr_prefix}/lib/libsoxr.a"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
)
file(MAKE_DIRECTORY "${_soxr_prefix}/include")
add_library(soxr STATIC IMPORTED GLOBAL)
set_target_properties(soxr PROPERTIES
  IMPORTED_LOCATION "${_soxr_prefix}/lib/libsoxr.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_soxr_prefix}/include"
  INTERFACE_LINK_LIBRARIES m)
add_dependencies(soxr soxr_build)
