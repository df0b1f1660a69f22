// A shared library loaded when the program first needs it, not by the dynamic linker
// before main: a run that never needs it never maps it (libsndfile and the encoders it
// brings, for a WAV render), and one that cannot be loaded, or finds no room to load,
// fails where the program can say so.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace platform {

// A library that is not there, or lacks a function the program calls; what() says
// which, in the dynamic linker's words.
class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  // Loads `name` (a file name the dynamic linker looks for, "libsndfile.so.1") with every
  // symbol bound now. `room` is the address space loading may take (the library, the
  // libraries it needs and their set-up): when that much cannot be mapped, throws
  // std::bad_alloc before anything is loaded; LibraryError when the library cannot be
  // loaded. The library stays loaded to the end of the process.
  SharedLibrary(const char* name, std::size_t room);

  // The function `symbol` of the library, as a pointer of type F; LibraryError when the
  // library has none.
  template <typename F>
  F* function(const char* symbol) const {
    return reinterpret_cast<F*>(address(symbol));
  }

  const std::string& name() const { return name_; }

 private:
  void* address(const char* symbol) const;

  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace platform
