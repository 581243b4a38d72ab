// Separator lines are found with the run's own FindBatchSeparator, so a
// warning names exactly the lines at which the run will cut the script.
#include "tools/pack_warnings.h"

#include <algorithm>

#include "payload/load_script.h"
#include "payload/settings_file.h"
#include "platform/files.h"
#include "tools/shown_text.h"
#include "update/script_batches.h"

namespace {

bool IsPlainGo(std::string_view line) {
  size_t end = line.find_last_not_of(" \t\r");
  return SameNameIgnoringCase(line.substr(0, end + 1), "go");
}

// A UTF-16 mark, or a first character whose second byte is NUL; a script
// whose first byte is NUL is told apart.
bool IsUtf16(std::string_view script, size_t nul) {
  if (nul == std::string_view::npos) return false;
  return script.starts_with("\xFF\xFE") || script.starts_with("\xFE\xFF") ||
         nul == 1;
}

}  // namespace

int64_t LineNumberAt(std::string_view text, size_t offset, LineCounter* counter) {
  if (offset < counter->offset) *counter = LineCounter{};
  counter->line += std::count(text.begin() + long(counter->offset),
                              text.begin() + long(offset), '\n');
  counter->offset = offset;
  return counter->line;
}

std::string_view LineAt(std::string_view text, size_t offset) {
  std::string_view line = text.substr(offset);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::vector<std::string> SettingsWarnings(std::string_view settings) {
  std::vector<std::string> warnings;
  SettingsFile file = ParseSettingsFile(settings);
  std::string value;
  for (const char* key : {"DBName", "UID"}) {
    SettingLookup found = FindSetting(file, "DataBase", key, &value);
    if (found == SettingLookup::kNoGroup) {
      warnings.push_back(
          "no group \"DataBase\": DBName, UID and PWD will read \"Nothing\"");
      break;
    }
    if (found == SettingLookup::kNoKey)
      warnings.push_back(std::string("no \"") + key +
                         "\" in group \"DataBase\": it will read \"Nothing\"");
  }
  return warnings;
}

std::vector<std::string> ScriptWarnings(std::string_view script) {
  std::vector<std::string> warnings;
  if (script.empty()) {
    warnings.push_back(
        "the script is empty: the run will report \"Script File not found !\"");
    return warnings;
  }
  size_t nul = script.find('\0');
  if (IsUtf16(script, nul)) {
    warnings.push_back(
        "the script is UTF-16: the run takes only what stands before its "
        "first NUL byte, its first character: save it as UTF-8");
    return warnings;
  }
  if (nul == 0) {
    warnings.push_back(
        "the script starts with a NUL byte (is it UTF-16?): the run will "
        "execute nothing");
    return warnings;
  }
  LineCounter lines;
  if (nul != std::string_view::npos) {
    warnings.push_back("line " + std::to_string(LineNumberAt(script, nul, &lines)) +
                       " holds a NUL byte: the run ignores everything from it on");
    script = script.substr(0, nul);
  }
  // The run leaves a UTF-8 mark out of the script.
  if (IsPlainGo(LineAt(ScriptFromFileBytes(script), 0)))
    warnings.push_back(
        "line 1: \"go\" on the first line separates nothing: it is sent to "
        "the database with the first batch");
  for (int64_t at = FindBatchSeparator(script, 1); at != 0;
       at = FindBatchSeparator(script, at + 3)) {
    std::string_view line = LineAt(script, size_t(at));
    if (IsPlainGo(line)) continue;
    warnings.push_back(
        "line " + std::to_string(LineNumberAt(script, size_t(at), &lines)) + ": \"" +
        ShownText(line) + "\" separates batches: the script is cut before "
        "it, and the next batch begins with \"" + ShownText(line.substr(2)) +
        "\"");
  }
  return warnings;
}
