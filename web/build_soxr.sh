#!/usr/bin/env bash
# Builds libsoxr for wasm from the source that scripts/deps-web.sh fetched (Debian's
# source package) into BUILD/deps/prefix, once. The engine is the one the native
# library takes for the sound chain's settings on x86-64: single precision with SIMD
# (cr32s, PFFFT), here through emscripten's wasm SIMD form of the SSE intrinsics (the
# source picks its SSE code by the macro i386, which the flags define). The scalar
# engine is left out: the library would take it on any processor but an x86 one.
#   bash web/build_soxr.sh BUILD
set -euo pipefail

out=$(realpath -m "${1:-build-web}")
deps="$out/deps"
prefix="$deps/prefix"
[ -f "$prefix/lib/libsoxr.a" ] && [ -f "$prefix/lib/pkgconfig/soxr.pc" ] && exit 0

tarball=$(ls "$deps"/src/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  echo "build_soxr: no libsoxr source in $deps/src (scripts/deps-web.sh fetches it)" >&2
  exit 1
fi
export NODE_PATH=/usr/share/nodejs  # acorn, for emcc's links

rm -rf "$deps/soxr-src" "$deps/soxr-build"
mkdir -p "$deps/soxr-src" "$deps/soxr-build"
tar -xf "$tarball" -C "$deps/soxr-src" --strip-components=1
emcmake cmake -S "$deps/soxr-src" -B "$deps/soxr-build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DWITH_LSR_BINDINGS=OFF -DWITH_CR32=OFF -DWITH_CR32S=ON -DWITH_CR64=OFF -DWITH_CR64S=OFF \
  -DWITH_VR32=OFF -DWITH_PFFFT=ON -DSIMD32_C_FLAGS="-msimd128 -msse -Di386" >"$deps/soxr-build.log" 2>&1 \
  || { cat "$deps/soxr-build.log" >&2; exit 1; }
cmake --build "$deps/soxr-build" >>"$deps/soxr-build.log" 2>&1 || { cat "$deps/soxr-build.log" >&2; exit 1; }
cmake --install "$deps/soxr-build" >>"$deps/soxr-build.log" 2>&1 || { cat "$deps/soxr-build.log" >&2; exit 1; }
