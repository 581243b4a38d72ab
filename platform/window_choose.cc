// Picks the backend that serves the main window.
#include "platform/window.h"

const WindowBackend* ChooseWindowBackend() { return &kConsoleWindowBackend; }
