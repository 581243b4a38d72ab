// Loading the update script from its temporary file into RunState.
#pragma once

#include <string>

#include "platform/files.h"

/// Loads the script into g_run_state.ScriptText, up to its first NUL byte, and
/// sets ScriptStatus to 1. The script is read through `extracted` when it is
/// given open (the file this run wrote; it is closed here), else from the
/// temporary file at `path`. A file that is missing, empty, a folder, not
/// ours, 2 GiB or larger, or that cannot be read whole loads nothing and
/// leaves ScriptStatus as it is. The file at `path` is then deleted in every
/// case (a read-only one is kept).
void LoadScript(const std::string& path, File* extracted = nullptr);
