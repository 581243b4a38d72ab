// Loaded with LD_PRELOAD into the tool: every thread the program itself tries
// to start fails with EAGAIN, as when the process has reached its thread
// limit. Threads that the libraries start (GLib's among them) start as usual.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cerrno>

namespace {

struct Lookup {
  ElfW(Addr) address;
  bool in_program = false;
};

// The first object dl_iterate_phdr reports is the program itself.
int CheckProgram(dl_phdr_info* info, size_t, void* data) {
  auto* lookup = static_cast<Lookup*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && lookup->address >= start &&
        lookup->address < start + segment.p_memsz)
      lookup->in_program = true;
  }
  return 1;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) {
  Lookup lookup{reinterpret_cast<ElfW(Addr)>(routine)};
  dl_iterate_phdr(CheckProgram, &lookup);
  if (lookup.in_program) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*);
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, routine, arg);
}
