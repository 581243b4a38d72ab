// Placeholder console backend.
#include "platform/window.h"
const WindowBackend kConsoleWindowBackend = {};
