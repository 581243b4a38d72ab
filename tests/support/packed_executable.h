// Packed executables for tests: the packer and the payload probe run as a
// user would run them, and archives made by hand where a case needs an odd one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/subprocess.h"

/// The folder the project's executables are built into: the test's own.
std::string BuildFolder();

/// Runs dbupdate-pack with `args`.
ProcessResult RunPacker(const std::vector<std::string>& args);

/// Writes the executable at `base_path` followed by `archive` and its length
/// to `path`, mode 0755.
bool WritePackedExecutable(const std::string& path, const std::string& base_path,
                           std::string_view archive);

/// Writes a copy of the executable `from` without its symbols and any bytes
/// past its sections to `to`, as `strip` does.
bool StripExecutable(const std::string& from, const std::string& to);

/// What the payload probe left in RunState.
struct ProbeState {
  bool ran = false;  ///< the probe ran and printed every field
  std::string DbName, DbUser, DbPassword, ScriptText, StopReason;
  int ScriptStatus = -1;
};

/// Bounds on a probe's run.
struct ProbeLimits {
  int64_t address_space_bytes = 0;  ///< 0: none
  int timeout_seconds = 60;
};

/// Runs a (packed) payload probe with TMPDIR set to `temp_dir`, in
/// `working_dir` (empty: the test's own).
ProbeState RunProbe(const std::string& exe, const std::string& temp_dir,
                    const std::string& working_dir = "",
                    const ProbeLimits& limits = {});

/// The names in `folder` and below it, as "name" or "sub/name", sorted.
std::vector<std::string> FolderNames(const std::string& folder);
