// Test access to the GTK window through the module the tool loads, so that
// the tests drive the same backend the program runs.
#include <cstdio>
#include <cstdlib>

#include "window/module.h"

namespace {

const WindowModule& Module() {
  const WindowModule* module = LoadGtkWindowModule();
  if (!module) {
    std::fprintf(stderr, "the GTK window module cannot be loaded\n");
    std::abort();
  }
  return *module;
}

}  // namespace

const WindowBackend& LoadedGtkBackend() { return *Module().backend; }
bool OpenLoadedGtkDisplay() { return Module().open_display(); }

GtkControlState InspectGtkControl(int id) {
  return Module().readback->inspect_control(id);
}
GtkWindowState InspectGtkWindow() {
  return Module().readback->inspect_window();
}
void GtkRequestClose() { Module().readback->request_close(); }
void GtkClickButton(int id) { Module().readback->click_button(id); }
void GtkPressTab(bool shift) { Module().readback->press_tab(shift); }
