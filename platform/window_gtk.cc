// Placeholder GTK backend.
#include "platform/window.h"
const WindowBackend kGtkWindowBackend = {};
