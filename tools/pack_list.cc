// Listing a payload as the run will see it: every entry read with its
// checksum verified and mapped to its file by the run's own EntryTargetName,
// the script capped where the run caps it and cut by the run's own batch
// splitter. Names and script text are printed escaped.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/payload_trailer.h"
#include "platform/files.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"
#include "tools/shown_text.h"
#include "update/script_batches.h"

namespace {

constexpr size_t kShownLineBytes = 60;
// Beyond this many, batches are counted but not described: a script of
// nothing but separators would otherwise list tens of gigabytes.
constexpr int64_t kDescribedBatches = 200000;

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

// What ReadEntry gives besides a size.
constexpr int64_t kEntryNotOpened = -1;  // the run skips it, writing nothing
constexpr int64_t kEntryDamaged = -2;    // the run deletes what it wrote

// Reads entry `index` to its end and gives its size; its bytes go to `bytes`
// when that is not null, as long as they are at most `max_bytes` (else it is
// taken as damaged).
int64_t ReadEntry(zip_t* archive, zip_uint64_t index,
                  std::string* bytes = nullptr, int64_t max_bytes = INT64_MAX) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return kEntryNotOpened;
  int64_t size = 0;
  bool ok = ReadArchiveEntry(entry, [&](std::string_view piece) {
    size += int64_t(piece.size());
    if (bytes && size > max_bytes) return false;
    if (bytes) bytes->append(piece);
    return true;
  });
  return ok ? size : kEntryDamaged;
}

// How one batch shows: the line where its first text stands, and that text;
// a batch without text shows the line it begins on. Batches are described in
// order, so `lines` counts on from the previous one.
std::string DescribeBatch(std::string_view script, const ScriptBatch& batch,
                          LineCounter* lines) {
  size_t first = batch.text.find_first_not_of(" \t\r\n");
  const char* what = batch.text.empty() ? "(empty, not run)"
                     : batch.skipped    ? "(spaces only, not run)"
                     : first == std::string_view::npos
                         ? "(blanks and line breaks only)"
                         : nullptr;
  size_t offset = size_t(batch.start) - 1 + (what ? 0 : first);
  std::string line =
      "line " + std::to_string(LineNumberAt(script, offset, lines)) + ": ";
  if (what) return line + what;
  std::string_view text = LineAt(script, offset);
  line += ShownText(CutAtCharacter(text, kShownLineBytes));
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
  int64_t count = 0;
  for (int64_t start = 1; start != 0; start = NextBatchStart(BatchAt(script, start)))
    ++count;
  *listing += Format("script \"%s\": %zu bytes up to any NUL, %lld batches\n",
                     name.c_str(), script.size(), (long long)count);
  LineCounter lines;
  int64_t number = 0;
  for (int64_t start = 1; start != 0 && number < kDescribedBatches;) {
    ScriptBatch batch = BatchAt(script, start);
    *listing += Format("  batch %lld  %s\n", (long long)++number,
                       DescribeBatch(script, batch, &lines).c_str());
    start = NextBatchStart(batch);
  }
  if (number < count)
    *listing += Format("  (%lld more batches not shown)\n",
                       (long long)(count - number));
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
  *listing = Format("%s: payload of %d bytes, %lld entries\n",
                    ShownText(path).c_str(), location.length, (long long)count);
  // The run extracts every entry in turn to the file EntryTargetName gives,
  // with the content of the first entry of that stored name; of entries that
  // land on the script's file, the last one it could open decides what is
  // there. Sizes are as read: the sizes an archive states are not trusted,
  // and the run does not look at them either.
  std::string script_name;
  zip_int64_t script_index = -1;
  std::vector<int64_t> sizes(size_t(count), kEntryNotOpened);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0) continue;
    const std::string target = EntryTargetName(stat.name);
    sizes[size_t(i)] = ReadEntry(archive, zip_uint64_t(i));
    const bool readable = sizes[size_t(i)] >= 0;
    *listing += Format("  %-24s %10llu bytes  %-7s  %s%s\n",
                       ShownText(stat.name).c_str(),
                       (unsigned long long)stat.size,
                       MethodName(stat.comp_method),
                       readable ? "checksum ok" : "DAMAGED or unreadable",
                       target.empty() ? ", not unpacked: the run refuses its name"
                                      : "");
    if (!SameFileName(target, "script.sql")) continue;
    const zip_int64_t first = zip_name_locate(archive, stat.name, 0);
    if (first < 0 || first > i || sizes[size_t(first)] == kEntryNotOpened)
      continue;
    script_name = stat.name;
    script_index = first;
  }
  const std::string shown_name = ShownText(script_name);
  const int64_t script_size =
      script_index < 0 ? kEntryNotOpened : sizes[size_t(script_index)];
  std::string script;
  bool read = script_size >= 0 && script_size <= kMaxPayloadBytes;
  if (read) {
    script.reserve(size_t(script_size));
    read = ReadEntry(archive, zip_uint64_t(script_index), &script, script_size) >= 0;
  }
  if (script_index < 0) {
    *listing += "no \"script.sql\" the run can open: the run reports the "
                "script missing\n";
  } else if (script_size > kMaxPayloadBytes) {
    *listing += "script \"" + shown_name +
                "\" is 2 GiB or larger: the run reports the script missing\n";
  } else if (!read) {
    *listing += "\"" + shown_name +
                "\" cannot be read: the run reports the script missing\n";
  } else {
    ListScript(shown_name, script, listing);
  }
  zip_discard(archive);
  return true;
}
