// A line ends at CR, at LF or at the end of the file, and a key line without
// "=" is a key with an empty value whatever ends it: the next line is always
// read as a line of its own.
#include "payload/settings_file.h"

#include "app/run_state.h"
#include "payload/latin1_text.h"
#include "payload/payload_trailer.h"
#include "platform/files.h"

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

SettingsLine ParseLine(std::string_view line) {
  SettingsLine parsed;
  if (line[0] == '[') {
    parsed.is_group = true;
    parsed.name = line.substr(1, line.find(']') - 1);
    return parsed;
  }
  size_t equals = line.find('=');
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
  size_t at = 0;
  while (at < bytes.size()) {
    // Line breaks, empty lines and blanks at a line's start are passed over.
    at = bytes.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end;
    if (line[0] != ';') file.lines.push_back(ParseLine(line));
  }
  return file;
}

SettingLookup FindSetting(const SettingsFile& file, std::string_view group,
                          std::string_view key, std::string* value) {
  std::string wanted_group(group), wanted_key(key);
  if (file.utf8) {
    wanted_group = Latin1ToUtf8(group);
    wanted_key = Latin1ToUtf8(key);
  }
  auto line = file.lines.begin();
  while (line != file.lines.end() &&
         !(line->is_group && SameNameIgnoringCase(line->name, wanted_group)))
    ++line;
  if (line == file.lines.end()) return SettingLookup::kNoGroup;
  for (++line; line != file.lines.end() && !line->is_group; ++line) {
    if (SameNameIgnoringCase(line->name, wanted_key)) {
      *value = file.utf8 ? Utf8ToLatin1(line->value) : line->value;
      return SettingLookup::kFound;
    }
  }
  return SettingLookup::kNoKey;
}

void ReadConnectionSettings(const std::string& path, File* extracted) {
  std::string bytes;
  SettingsFile file;
  const bool read =
      extracted && extracted->fd >= 0
          ? SeekFile(*extracted, 0) &&
                ReadToEnd(*extracted, kMaxPayloadBytes, &bytes)
          : ReadTempFile(path, kMaxPayloadBytes, &bytes);
  if (extracted) CloseFile(extracted);
  if (read) file = ParseSettingsFile(bytes);
  std::string* fields[] = {&g_run_state.DbName, &g_run_state.DbUser,
                           &g_run_state.DbPassword};
  const char* keys[] = {"DBName", "UID", "PWD"};
  for (int i = 0; i < 3; ++i) {
    if (FindSetting(file, "DataBase", keys[i], fields[i]) !=
        SettingLookup::kFound)
      *fields[i] = kMissingSetting;
  }
}
