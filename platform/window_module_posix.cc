// Loads the GTK window module from the bytes built into the tool: written to
// an anonymous memory file and opened through /proc, so that nothing is
// written to disk and nothing of GTK is needed before this moment.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/window_module.h"

namespace {

const WindowModule* OpenModule() {
  int file = memfd_create("dbupdate-gtk-window", MFD_CLOEXEC);
  if (file < 0) return nullptr;
  const unsigned char* bytes = kGtkWindowModule;
  size_t left = kGtkWindowModuleSize;
  while (left > 0) {
    ssize_t written = write(file, bytes, left);
    if (written <= 0) {
      close(file);
      return nullptr;
    }
    bytes += written;
    left -= size_t(written);
  }
  // Every symbol is bound now, so a library that lacks one fails here, not
  // half way through a run; the mapping outlives the descriptor.
  std::string path = "/proc/self/fd/" + std::to_string(file);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(file);
  if (!library) return nullptr;
  auto entry = reinterpret_cast<const WindowModule* (*)()>(
      dlsym(library, kWindowModuleEntry));
  const WindowModule* module = entry ? entry() : nullptr;
  if (!module) dlclose(library);
  return module;
}

}  // namespace

const WindowModule* LoadGtkWindowModule() {
  static const WindowModule* const module = OpenModule();
  return module;
}
