// libzip verifies an entry's checksum only when a read reaches its end, and
// zip_fclose reports any failure seen on the way; both are needed.
#include "payload/archive_entry.h"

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
