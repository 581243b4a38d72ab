// The connection settings file "script.ini": its INI-style format, lookups in
// it, and the reading of DbName, DbUser and DbPassword into RunState.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

/// One group header or key line; comment lines are not kept.
struct SettingsLine {
  bool is_group = false;
  std::string name;   ///< the group's name, or the key
  std::string value;  ///< a key's value, blanks at both ends removed
};

/// A parsed settings file, lines in file order.
struct SettingsFile {
  bool utf8 = false;  ///< began with the UTF-8 byte-order mark
  std::vector<SettingsLine> lines;
};

/// Splits a file's bytes into lines. Any bytes are a settings file.
SettingsFile ParseSettingsFile(std::string_view bytes);

enum class SettingLookup { kFound, kNoGroup, kNoKey };

/// The value of `key` in the first group named `group`. Names are matched
/// without regard to the case of A to Z; in a UTF-8 file the names asked for
/// are Latin-1 and the value comes back as Latin-1 ("?" for what it lacks).
SettingLookup FindSetting(const SettingsFile& file, std::string_view group,
                          std::string_view key, std::string* value);

/// What a key reads as when the file, its group or the key is missing.
inline const char kMissingSetting[] = "Nothing";

/// Sets DbName, DbUser and DbPassword of g_run_state from "DBName", "UID" and
/// "PWD" of group "DataBase", each "Nothing" when it cannot be read. The file
/// is read through `extracted` when it is given open (the file this run wrote;
/// it is closed here), else from the temporary file at `path`. The file is
/// closed again on return.
void ReadConnectionSettings(const std::string& path, File* extracted = nullptr);
