// Unpacks the payload appended to the running executable into the temporary
// folder, reads the connection settings and loads the script into RunState.
#pragma once

/// Fills DbName, DbUser, DbPassword, ScriptText and ScriptStatus of
/// g_run_state. Reports nothing; whatever fails leaves the defaults.
void ExtractPayload();
