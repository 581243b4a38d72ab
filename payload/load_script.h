// Loading the update script from its temporary file into RunState.
#pragma once

#include <string_view>

#include "platform/files.h"

/// The script the run takes from a script file's bytes: up to the first NUL
/// byte, and past a UTF-8 byte-order mark at the start, which no database
/// takes for SQL.
std::string_view ScriptFromFileBytes(std::string_view bytes);

/// Loads the script into g_run_state.ScriptText as ScriptFromFileBytes takes
/// it, and sets ScriptStatus to 1. The script is read through `extracted`, the file
/// this run unpacked (closed here); nothing is ever read by name. A file that
/// is not open, empty, 2 GiB or larger, that cannot be read whole or whose
/// buffer cannot be had loads nothing and leaves ScriptStatus as it is.
void LoadScript(File* extracted);
