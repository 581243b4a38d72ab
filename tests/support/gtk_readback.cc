// Test access to the GTK window through the module the tests load, so that
// the tests drive the backend the program runs; the read-back comes from the
// table the tests' module exports beside its entry point.
#include "tests/support/gtk_readback.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "window/module.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "the GTK window module: %s\n", what);
  std::abort();
}

const WindowModule& Module() {
  const WindowModule* module = LoadGtkWindowModule();
  if (!module) Fail("cannot be loaded");
  return *module;
}

// The module is loaded already: its handle is found by the name it was
// opened under.
const GtkWindowReadback& Readback() {
  static const GtkWindowReadback* const readback = [] {
    Dl_info info;
    if (!dladdr(&Module(), &info) || !info.dli_fname) Fail("has no file name");
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    auto entry = library ? reinterpret_cast<const GtkWindowReadback* (*)()>(
                               dlsym(library, kWindowReadbackEntry))
                         : nullptr;
    if (!entry) Fail("has no read-back: not the tests' build");
    return entry();
  }();
  return *readback;
}

}  // namespace

const WindowBackend& LoadedGtkBackend() { return *Module().backend; }
bool OpenLoadedGtkDisplay() { return Module().open_display(); }

GtkControlState InspectGtkControl(int id) {
  return Readback().inspect_control(id);
}
GtkWindowState InspectGtkWindow() { return Readback().inspect_window(); }
void GtkRequestClose() { Readback().request_close(); }
void GtkClickButton(int id) { Readback().click_button(id); }
void GtkPressTab(bool shift) { Readback().press_tab(shift); }
