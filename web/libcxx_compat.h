// What C++20 has and the libc++ of Debian's emscripten (LLVM 14) lacks, for the wasm
// build alone (force-included by web/wasm.cmake): std::make_unique_for_overwrite, as
// the standard gives it, for arrays of unknown bound.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {
template <class T>
  requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
}  // namespace std
#endif
