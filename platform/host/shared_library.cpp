#include "platform/host/shared_library.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

#include "platform/host/process.h"

namespace platform {
namespace {

// dlerror's words belong to the thread and the last call; loads and look-ups take
// turns so that each reads its own.
std::mutex loading;

std::string last_dl_error() {
  const char* const words = ::dlerror();
  return words ? words : "the dynamic linker gave no reason";
}

}  // namespace

SharedLibrary::SharedLibrary(const char* name, std::size_t room) : name_(name) {
  if (!room_for(room)) throw std::bad_alloc();
  const std::lock_guard<std::mutex> hold(loading);
  handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw LibraryError(name_ + " cannot be loaded (" + last_dl_error() + ")");
}

void* SharedLibrary::address(const char* symbol) const {
  const std::lock_guard<std::mutex> hold(loading);
  ::dlerror();
  void* const found = ::dlsym(handle_, symbol);
  if (!found) throw LibraryError(name_ + " has no " + symbol + " (" + last_dl_error() + ")");
  return found;
}

}  // namespace platform
