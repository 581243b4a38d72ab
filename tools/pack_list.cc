// Listing a payload as the run will see it: every entry read with its
// checksum verified, and the script cut by the run's own batch splitter.
#include <cstdio>

#include "payload/archive_entry.h"
#include "payload/payload_trailer.h"
#include "platform/files.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"
#include "update/script_batches.h"

namespace {

constexpr size_t kShownLineBytes = 60;

std::string Format(const char* format, auto... values) {
  int size = std::snprintf(nullptr, 0, format, values...);
  std::string line(size_t(size > 0 ? size : 0), '\0');
  std::snprintf(line.data(), line.size() + 1, format, values...);
  return line;
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case ZIP_CM_STORE: return "stored";
    case ZIP_CM_DEFLATE: return "deflate";
    default: return "other";
  }
}

// Reads entry `index` whole into `bytes` (may be null); false when the run
// could not extract it either.
bool ReadEntry(zip_t* archive, zip_uint64_t index, std::string* bytes) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return false;
  return ReadArchiveEntry(entry, [bytes](std::string_view piece) {
    if (bytes) bytes->append(piece);
    return true;
  });
}

// How one batch shows: the line where its first text stands, and that text;
// a batch without text shows the line it begins on.
std::string DescribeBatch(std::string_view script, const ScriptBatch& batch) {
  size_t first = batch.text.find_first_not_of(" \t\r\n");
  const char* what = batch.text.empty() ? "(empty, not run)"
                     : batch.skipped    ? "(spaces only, not run)"
                     : first == std::string_view::npos
                         ? "(blanks and line breaks only)"
                         : nullptr;
  size_t offset = size_t(batch.start) - 1 + (what ? 0 : first);
  std::string line = "line " + std::to_string(LineNumberAt(script, offset)) + ": ";
  if (what) return line + what;
  std::string_view text = LineAt(script, offset);
  line += text.substr(0, kShownLineBytes);
  if (text.size() > kShownLineBytes) line += "...";
  return line;
}

void ListScript(const std::string& name, std::string_view bytes,
                std::string* listing) {
  std::string_view script = bytes.substr(0, bytes.find('\0'));
  if (bytes.empty()) {
    *listing += "script \"" + name + "\" is empty: the run reports it missing\n";
    return;
  }
  std::vector<ScriptBatch> batches = CutScriptIntoBatches(script);
  *listing += Format("script \"%s\": %zu bytes up to any NUL, %zu batches\n",
                     name.c_str(), script.size(), batches.size());
  for (size_t i = 0; i < batches.size(); ++i)
    *listing += Format("  batch %zu  %s\n", i + 1,
                       DescribeBatch(script, batches[i]).c_str());
}

}  // namespace

bool ListPayload(const std::string& path, std::string* listing,
                 std::string* err) {
  std::string file;
  std::string why;
  if (!ReadWholeFile(path, &file, &why)) {
    *err = "cannot read " + why;
    return false;
  }
  PayloadLocation location;
  if (file.size() < 4 ||
      !LocatePayload(int64_t(file.size()),
                     reinterpret_cast<const unsigned char*>(file.data() +
                                                            file.size() - 4),
                     &location) ||
      location.length == 0) {
    *err = path + " carries no payload";
    return false;
  }
  std::string_view bytes =
      std::string_view(file).substr(size_t(location.offset),
                                    size_t(location.length));
  zip_t* archive = OpenArchiveBytes(bytes);
  if (!archive) {
    *err = path + " carries no payload: its last " +
           std::to_string(location.length) + " bytes before the length are no ZIP archive";
    return false;
  }
  zip_int64_t count = zip_get_num_entries(archive, 0);
  *listing = Format("%s: payload of %d bytes, %lld entries\n", path.c_str(),
                    location.length, (long long)count);
  // The run extracts every entry in turn; of names that differ only in
  // letter case the last one written is the file it loads.
  std::string script_name;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0) continue;
    bool readable = ReadEntry(archive, zip_uint64_t(i), nullptr);
    *listing += Format("  %-24s %10llu bytes  %-7s  %s\n", stat.name,
                       (unsigned long long)stat.size,
                       MethodName(stat.comp_method),
                       readable ? "checksum ok" : "DAMAGED or unreadable");
    if (SameNameIgnoringCase(stat.name, "script.sql")) script_name = stat.name;
  }
  std::string script;
  if (script_name.empty()) {
    *listing += "no \"script.sql\": the run reports the script missing\n";
  } else if (!ReadEntry(archive,
                        zip_uint64_t(zip_name_locate(archive, script_name.c_str(), 0)),
                        &script)) {
    *listing += "\"" + script_name + "\" cannot be read: the run reports the script missing\n";
  } else {
    ListScript(script_name, script, listing);
  }
  zip_discard(archive);
  return true;
}
