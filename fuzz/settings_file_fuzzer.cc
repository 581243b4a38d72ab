// The settings reader on any bytes. Besides the sanitizers, two properties:
// every parsed line is one line, its key and value without the blanks at
// their ends; and the lines written back in the plainest form ("[group]",
// "key=value") parse to the same lines, so no byte is lost or moved between
// lines by the parser.
#include "fuzz/fuzz_support.h"
#include "payload/settings_file.h"

#include <string>
#include <vector>

namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool HasBlankAtAnEnd(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// The lines of `file`, in order.
std::vector<SettingsLine> Lines(const SettingsFile& file) {
  std::vector<SettingsLine> lines;
  size_t at = 0;
  SettingsLine line;
  while (NextSettingsLine(file, &at, &line)) lines.push_back(line);
  return lines;
}

// A file without the mark begins with a line break, in case its first key
// begins with the mark's bytes.
std::string WrittenBack(const SettingsFile& file) {
  std::string text = file.utf8 ? "\xEF\xBB\xBF" : "\r\n";
  for (const SettingsLine& line : Lines(file))
    text += line.is_group ? "[" + std::string(line.name) + "]\r\n"
                          : std::string(line.name) + "=" + std::string(line.value) + "\r\n";
  return text;
}

bool SameLines(const SettingsFile& a, const SettingsFile& b) {
  const std::vector<SettingsLine> lines_a = Lines(a), lines_b = Lines(b);
  if (a.utf8 != b.utf8 || lines_a.size() != lines_b.size()) return false;
  for (size_t i = 0; i < lines_a.size(); ++i)
    if (lines_a[i].is_group != lines_b[i].is_group ||
        lines_a[i].name != lines_b[i].name || lines_a[i].value != lines_b[i].value)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const SettingsFile file = ParseSettingsFile(InputText(data, size));
  for (const SettingsLine& line : Lines(file)) {
    FuzzCheck(!HasLineBreak(line.name) && !HasLineBreak(line.value),
              "a line holds no line break");
    if (line.is_group) {
      FuzzCheck(line.name.find(']') == std::string_view::npos && line.value.empty(),
                "a group name ends at its first ']'");
    } else {
      FuzzCheck(line.name.find('=') == std::string_view::npos,
                "a key ends at the first '='");
      FuzzCheck(!HasBlankAtAnEnd(line.name) && !HasBlankAtAnEnd(line.value),
                "keys and values are trimmed");
      FuzzCheck(!line.name.starts_with(';') && !line.name.starts_with('['),
                "comments and headers are not keys");
    }
  }
  const std::string written_back = WrittenBack(file);
  FuzzCheck(SameLines(ParseSettingsFile(written_back), file),
            "the lines written back parse to the same lines");

  for (const char* key : {"DBName", "UID", "PWD"}) {
    std::string value;
    if (FindSetting(file, "DataBase", key, &value) == SettingLookup::kFound)
      FuzzCheck(!HasLineBreak(value), "a value read holds no line break");
  }
  return 0;
}
