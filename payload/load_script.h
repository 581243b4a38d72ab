// Loading the update script from its temporary file into RunState.
#pragma once

#include "platform/files.h"

/// Loads the script into g_run_state.ScriptText, up to its first NUL byte, and
/// sets ScriptStatus to 1. The script is read through `extracted`, the file
/// this run unpacked (closed here); nothing is ever read by name. A file that
/// is not open, empty, 2 GiB or larger, that cannot be read whole or whose
/// buffer cannot be had loads nothing and leaves ScriptStatus as it is.
void LoadScript(File* extracted);
