// A line ends at CR, at LF or at the end of the file, and a key line without
// "=" is a key with an empty value whatever ends it: the next line is always
// read as a line of its own.
#include "payload/settings_file.h"

#include "app/run_state.h"
#include "payload/latin1_text.h"
#include "payload/payload_trailer.h"
#include "platform/files.h"

namespace {

// Only spaces and tabs are trimmed; CR and LF never reach a line's text.
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // An all-blank text gives an empty view; otherwise both ends are cut, so " sa \t" becomes "sa".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

SettingsLine ParseLine(std::string_view line) {
  SettingsLine parsed;
  // NextSettingsLine passes only a non-empty line. A header runs to the first ']', and text after
  // it is dropped; with no ']', npos - 1 takes the rest of the line.
  if (line[0] == '[') {
    parsed.is_group = true;
    parsed.name = line.substr(1, line.find(']') - 1);
    return parsed;
  }
  size_t equals = line.find('=');
  // Without '=', substr(0, npos) keeps the whole line as the key and the value stays empty. Only
  // the first '=' splits, so "a=b" stays whole in the value.
  parsed.name = TrimBlanks(line.substr(0, equals));
  if (equals != std::string_view::npos)
    parsed.value = TrimBlanks(line.substr(equals + 1));
  return parsed;
}

}  // namespace

SettingsFile ParseSettingsFile(std::string_view bytes) {
  SettingsFile file;
  if (bytes.starts_with(kUtf8Mark)) {
    file.utf8 = true;
    bytes.remove_prefix(kUtf8Mark.size());
  }
  file.text = bytes;
  return file;
}

bool NextSettingsLine(const SettingsFile& file, size_t* at, SettingsLine* line) {
  const std::string_view bytes = file.text;
  while (*at < bytes.size()) {
    // Line breaks, empty lines and blanks at a line's start are passed over.
    size_t start = bytes.find_first_not_of(" \t\r\n", *at);
    if (start == std::string_view::npos) break;
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    *at = end;
    std::string_view text = bytes.substr(start, end - start);
    // A comment is only a line whose first non-blank byte is ';'. A '#' begins a key.
    if (text[0] == ';') continue;
    *line = ParseLine(text);
    return true;
  }
  *at = bytes.size();
  return false;
}

SettingLookup FindSetting(const SettingsFile& file, std::string_view group,
                          std::string_view key, std::string* value) {
  std::string wanted_group(group), wanted_key(key);
  // In a UTF-8 file the names asked for are converted, so they compare with the file's own bytes.
  if (file.utf8) {
    wanted_group = Latin1ToUtf8(group);
    wanted_key = Latin1ToUtf8(key);
  }
  size_t at = 0;
  SettingsLine line;
  bool found_group = false;
  // This stops at the first matching header. The next loop ends at the following header, so a
  // later group of the same name is never searched.
  while (!found_group && NextSettingsLine(file, &at, &line))
    found_group = line.is_group && SameNameIgnoringCase(line.name, wanted_group);
  if (!found_group) return SettingLookup::kNoGroup;
  while (NextSettingsLine(file, &at, &line) && !line.is_group) {
    if (SameNameIgnoringCase(line.name, wanted_key)) {
      *value = file.utf8 ? Utf8ToLatin1(line.value) : std::string(line.value);
      return SettingLookup::kFound;
    }
  }
  return SettingLookup::kNoKey;
}

TransactionMode TransactionModeOf(std::string_view value) {
  if (SameNameIgnoringCase(value, kBatchTransaction))
    return TransactionMode::kBatch;
  if (SameNameIgnoringCase(value, "Script")) return TransactionMode::kScript;
  return TransactionMode::kUnknown;
}

TransactionMode FindTransactionMode(const SettingsFile& file, std::string* value,
                                    bool* found) {
  const bool present = FindSetting(file, "DataBase", "Transaction", value) ==
                       SettingLookup::kFound;
  if (found) *found = present;
  // A missing key reads as Batch. A key that is present but empty stays empty and maps to
  // kUnknown.
  if (!present) *value = kBatchTransaction;
  return TransactionModeOf(*value);
}

void TakeConnectionSettings(std::string_view bytes) {
  const SettingsFile file = ParseSettingsFile(bytes);
  std::string* fields[] = {&g_run_state.DbName, &g_run_state.DbUser,
                           &g_run_state.DbPassword};
  const char* keys[] = {"DBName", "UID", "PWD"};
  for (int i = 0; i < 3; ++i) {
    // A field whose group or key is missing becomes kMissingSetting; a value found empty stays
    // empty.
    if (FindSetting(file, "DataBase", keys[i], fields[i]) !=
        SettingLookup::kFound)
      *fields[i] = kMissingSetting;
  }
  FindTransactionMode(file, &g_run_state.Transaction, nullptr);
}

void ReadConnectionSettings(File* extracted) {
  std::string bytes;
  // An unopened file is neither sought nor read. It is closed in every case, and a failed read is
  // parsed as empty bytes, so every field reads as missing.
  const bool read = extracted->fd >= 0 && SeekFile(*extracted, 0) &&
                    ReadToEnd(*extracted, kMaxPayloadBytes, &bytes);
  CloseFile(extracted);
  TakeConnectionSettings(read ? std::string_view(bytes) : std::string_view());
}
