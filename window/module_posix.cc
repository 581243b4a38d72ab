// Loads the GTK window module from the bytes built into the tool: written to
// an anonymous memory file and opened through /proc, so that nothing is
// written to disk and nothing of GTK is needed before this moment.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "window/module.h"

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
  // half way through a run. The path names this process rather than "self"
  // and the descriptor stays open, so that a debugger or a sanitizer's
  // symbolizer, which are other processes, can read the module too; "self"
  // serves where /proc belongs to another process namespace.
  std::string fd = "/fd/" + std::to_string(file);
  std::string path = "/proc/" + std::to_string(getpid()) + fd;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library)
    library = dlopen(("/proc/self" + fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = library ? reinterpret_cast<const WindowModule* (*)()>(
                             dlsym(library, kWindowModuleEntry))
                       : nullptr;
  const WindowModule* module = entry ? entry() : nullptr;
  if (!module && library) dlclose(library);
  // Started with a standard descriptor closed, the memory file took its
  // number: give it back, so that log lines never land in the module.
  if (!module || file <= STDERR_FILENO) close(file);
  return module;
}

}  // namespace

const WindowModule* LoadGtkWindowModule() {
  static const WindowModule* const module = OpenModule();
  return module;
}
