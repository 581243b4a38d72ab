// Unpacks the payload appended to the running executable into the temporary
// folder, reads the connection settings and loads the script into RunState.
#pragma once

#include <string>

/// Fills DbName, DbUser, DbPassword, ScriptText and ScriptStatus of
/// g_run_state. Reports nothing; whatever fails leaves the defaults.
void ExtractPayload();

/// ExtractPayload on the file at `program_path` instead of the running
/// executable's own file.
void ExtractPayloadFrom(const std::string& program_path);
