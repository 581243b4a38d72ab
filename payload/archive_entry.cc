// A name is unpacked only when the file layer takes it literally: it drops
// "." and empty parts, so "./script.sql" would land on "script.sql" while
// anything matching names exactly would see another file. Backslashes count
// as separators too, so that a payload unpacks alike on every system; what
// else a part may not be is the system's own rule, from the file layer.
// libzip verifies an entry's checksum only when a read reaches its end, and
// zip_fclose reports any failure seen on the way; both are needed.
#include "payload/archive_entry.h"

#include "payload/latin1_text.h"
#include "platform/files.h"

std::string EntryTargetName(std::string_view stored_name) {
  std::string target = Utf8ToLatin1(stored_name);
  if (Latin1ToUtf8(target) != stored_name) return "";
  std::string_view rest = target;
  for (;;) {
    size_t separator = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, separator);
    if (part.empty() || part == "." || part == ".." || !IsPlainFileName(part))
      return "";
    if (separator == std::string_view::npos) return FileNameFromLatin1(target);
    rest.remove_prefix(separator + 1);
  }
}

bool ReadArchiveEntry(zip_file_t* entry,
                      const std::function<bool(std::string_view)>& sink) {
  char buffer[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!sink(std::string_view(buffer, size_t(got)))) {
      ok = false;
      break;
    }
  }
  return zip_fclose(entry) == 0 && ok;
}
