// The entry point of the GTK window module: the one symbol the module exports,
// handing the tool the GTK backend, the display check and the test read-back.
#include <gtk/gtk.h>

#include "platform/window_module.h"

namespace {

bool OpenDisplay() { return gtk_init_check(nullptr, nullptr); }

const GtkWindowReadback kReadback = {
    InspectGtkControl, InspectGtkWindow, GtkRequestClose, GtkClickButton,
    GtkPressTab,
};

const WindowModule kModule = {&kGtkWindowBackend, OpenDisplay, &kReadback};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule*
DbupdateWindowModule() {
  return &kModule;
}
