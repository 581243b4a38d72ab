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

// Statements that end or begin a transaction, as the first words of a line
// (A to Z in any case, any blanks between the words). The first row that
// matches decides; a row without an effect draws no warning.
struct TransactionStatement {
  const char* words;
  bool alone;          ///< nothing but blanks and ";" may follow on the line
  const char* effect;  ///< what it does to a script run as one transaction
};

constexpr char kCommits[] =
    "commits the batches before it: a later failure cannot take them back";
constexpr char kBegins[] =
    "begins a transaction inside the run's own: depending on the database it "
    "fails, is ignored or nests, and what ends it may commit the batches "
    "before it";

constexpr TransactionStatement kTransactionStatements[] = {
    {"COMMIT", false, kCommits},
    // A rollback to a savepoint stays inside the transaction.
    {"ROLLBACK TO", false, nullptr},
    {"ROLLBACK", false,
     "takes back the batches before it and ends the run's transaction: a "
     "later failure takes back only what follows it"},
    {"BEGIN TRAN", false, kBegins},
    {"BEGIN TRANSACTION", false, kBegins},
    {"BEGIN WORK", false, kBegins},
    {"START TRANSACTION", false, kBegins},
    // PostgreSQL's COMMIT; "END" followed by more is the end of a block.
    {"END", true, kCommits},
    {"END TRANSACTION", true, kCommits},
    {"END WORK", true, kCommits},
};

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Whether `line` begins, after blanks, with the blank-separated `words` as
// whole words, followed by the rest of the line only if `alone` allows it.
bool BeginsWithStatement(std::string_view line, const TransactionStatement& row) {
  std::string_view words = row.words;
  size_t at = 0;
  while (!words.empty()) {
    const size_t blanks = line.find_first_not_of(" \t", at);
    if (blanks == std::string_view::npos || (at > 0 && blanks == at))
      return false;
    at = blanks;
    const std::string_view word = words.substr(0, words.find(' '));
    words.remove_prefix(std::min(words.size(), word.size() + 1));
    if (!SameNameIgnoringCase(line.substr(at, word.size()), word)) return false;
    at += word.size();
    if (at < line.size() && IsWordCharacter(line[at])) return false;
  }
  return !row.alone ||
         line.find_first_not_of(" \t\r;", at) == std::string_view::npos;
}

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

std::vector<std::string> ScriptTransactionWarnings(std::string_view script) {
  std::vector<std::string> warnings;
  script = script.substr(0, script.find('\0'));
  LineCounter lines;
  // Batches are numbered as --list numbers them: a line belongs to the batch
  // after the last separator line at or before it.
  int64_t batch = 1;
  int64_t separator = FindBatchSeparator(script, 1);
  for (size_t start = 0; start < script.size();) {
    const std::string_view line = LineAt(script, start);
    for (; separator != 0 && size_t(separator) <= start;
         separator = FindBatchSeparator(script, separator + 3))
      ++batch;
    for (const TransactionStatement& row : kTransactionStatements) {
      if (!BeginsWithStatement(line, row)) continue;
      if (row.effect)
        warnings.push_back(
            "batch " + std::to_string(batch) + ", line " +
            std::to_string(LineNumberAt(script, start, &lines)) + ": \"" +
            ShownText(line) + "\" " + row.effect);
      break;
    }
    const size_t end = script.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return warnings;
}
