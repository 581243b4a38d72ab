// The connection settings file "script.ini": its INI-style format, lookups in
// it, and the reading of DbName, DbUser, DbPassword and Transaction into
// RunState.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

/// One group header or key line, as views into the file's bytes; comment
/// lines are passed over.
struct SettingsLine {
  bool is_group = false;
  std::string_view name;   ///< the group's name, or the key
  std::string_view value;  ///< a key's value, blanks at both ends removed
};

/// A settings file: its bytes, which must outlive it, are split into lines
/// as they are read, so that reading it takes no memory beyond them.
struct SettingsFile {
  bool utf8 = false;       ///< began with the UTF-8 byte-order mark
  std::string_view text;   ///< the bytes after any mark
};

/// Takes a file's bytes as a settings file. Any bytes are one.
SettingsFile ParseSettingsFile(std::string_view bytes);

/// The next group header or key line at or after `*at` (0 for the first),
/// moving `*at` past it; false after the last one.
bool NextSettingsLine(const SettingsFile& file, size_t* at, SettingsLine* line);

enum class SettingLookup { kFound, kNoGroup, kNoKey };

/// The value of `key` in the first group named `group`. Names are matched
/// without regard to the case of A to Z; in a UTF-8 file the names asked for
/// are Latin-1 and the value comes back as Latin-1 ("?" for what it lacks).
SettingLookup FindSetting(const SettingsFile& file, std::string_view group,
                          std::string_view key, std::string* value);

/// What a key reads as when the file, its group or the key is missing.
inline const char kMissingSetting[] = "Nothing";

/// How a run commits, by the "Transaction" value of group "DataBase".
enum class TransactionMode {
  kBatch,    ///< "Batch": each batch committed as it runs
  kScript,   ///< "Script": the whole script one transaction
  kUnknown,  ///< any other value, the empty one included: refused
};

/// The mode a "Transaction" value names; "Batch" and "Script" are matched
/// without regard to the case of A to Z.
TransactionMode TransactionModeOf(std::string_view value);

/// The mode of a settings file and the value it was read from: "Batch" when
/// the file, its group or the key is missing. `found` (may be null) tells
/// whether the key was there.
TransactionMode FindTransactionMode(const SettingsFile& file, std::string* value,
                                    bool* found);

/// Sets DbName, DbUser and DbPassword of g_run_state from "DBName", "UID" and
/// "PWD" of group "DataBase" of `bytes`, each "Nothing" when it is missing,
/// and Transaction from "Transaction", "Batch" when it is missing.
void TakeConnectionSettings(std::string_view bytes);

/// TakeConnectionSettings on the file this run extracted, read through
/// `extracted` and closed here. A file that is not open, cannot be read whole
/// or whose buffer cannot be had reads as missing: every field "Nothing".
/// Nothing is ever read by name.
void ReadConnectionSettings(File* extracted);
