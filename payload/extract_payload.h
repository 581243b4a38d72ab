// Unpacks the payload appended to the running executable into the temporary
// folder, reads the connection settings and loads the script into RunState.
#pragma once

#include <string>

/// Fills DbName, DbUser, DbPassword, ScriptText and ScriptStatus of
/// g_run_state. Whatever fails leaves the defaults and is not reported, but
/// for a temporary folder that is missing or no folder: then nothing is
/// touched at all, and one line on standard error names the folder. A
/// temporary folder that others could change, or a further entry that cannot
/// be written where it belongs, sets StopReason instead: nothing may run.
void ExtractPayload();

/// ExtractPayload on the image at `program_path` instead of the running
/// executable's own file: the same steps, the same temporary files.
void ExtractPayloadFrom(const std::string& program_path);
