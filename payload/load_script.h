// Loading the update script from its temporary file into RunState.
#pragma once

#include <string>

/// Loads the file at `path` (a temporary file) into g_run_state.ScriptText,
/// up to its first NUL byte, and sets ScriptStatus to 1. A file that is
/// missing, empty, a folder, not ours, 2 GiB or larger, or that cannot be read
/// whole loads nothing and leaves ScriptStatus as it is. The file is then
/// deleted in every case (a read-only one is kept).
void LoadScript(const std::string& path);
