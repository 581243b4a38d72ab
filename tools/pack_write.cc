// Packing: the inputs are read whole first, so nothing is written unless the
// whole payload can be made; the output replaces its file in one rename.

#include <filesystem>

#include "payload/payload_trailer.h"
#include "platform/files.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"

namespace {

// `executable` without the payload found at its end, if any. Trailing bytes
// count as a payload only when they are an archive, so a file that never
// carried one keeps its last bytes.
std::string_view WithoutPayload(std::string_view executable) {
  PayloadLocation location;
  if (executable.size() < 4 ||
      !LocatePayload(int64_t(executable.size()),
                     reinterpret_cast<const unsigned char*>(
                         executable.data() + executable.size() - 4),
                     &location))
    return executable;
  if (location.length > 0) {
    zip_t* archive = OpenArchiveBytes(executable.substr(
        size_t(location.offset), size_t(location.length)));
    if (!archive) return executable;
    zip_discard(archive);
  }
  return executable.substr(0, size_t(location.offset));
}

bool ReadInput(const char* role, const std::string& path, std::string* bytes,
               std::string* err) {
  std::string why;
  if (ReadWholeFile(path, bytes, &why)) return true;
  *err = std::string("cannot read ") + role + " " + why;
  return false;
}

bool ReadEntries(const PackRequest& request, std::vector<ArchiveEntry>* entries,
                 std::string* err) {
  entries->push_back({"script.ini", "", true, false});
  entries->push_back({"script.sql", "", true, false});
  if (!ReadInput("SETTINGS", request.settings, &(*entries)[0].bytes, err) ||
      !ReadInput("SCRIPT", request.script, &(*entries)[1].bytes, err))
    return false;
  for (const std::string& extra : request.extras) {
    ArchiveEntry entry{std::filesystem::path(extra).filename().string(), "",
                       true, false};
    if (!ReadInput("EXTRA", extra, &entry.bytes, err)) return false;
    // Names in the temporary folder are matched ignoring case: a second
    // entry of the same name would replace the first one there.
    for (const ArchiveEntry& earlier : *entries) {
      if (SameNameIgnoringCase(earlier.name, entry.name)) {
        *err = "EXTRA " + extra + " would be stored as \"" + entry.name +
               "\", which clashes with \"" + earlier.name + "\"";
        return false;
      }
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool PackExecutable(const PackRequest& request,
                    std::vector<std::string>* warnings, std::string* err) {
  std::vector<std::string> inputs = {request.base, request.settings,
                                     request.script};
  inputs.insert(inputs.end(), request.extras.begin(), request.extras.end());
  for (const std::string& input : inputs) {
    if (IsSameFile(request.out, input)) {
      *err = "refusing to overwrite the input " + input + " with --out";
      return false;
    }
  }
  std::string base;
  std::vector<ArchiveEntry> entries;
  if (!ReadInput("base executable", request.base, &base, err) ||
      !ReadEntries(request, &entries, err))
    return false;

  for (const std::string& warning : SettingsWarnings(entries[0].bytes))
    warnings->push_back(request.settings + ": " + warning);
  for (const std::string& warning : ScriptWarnings(entries[1].bytes))
    warnings->push_back(request.script + ": " + warning);

  std::string archive;
  if (!MakeArchive(entries, &archive, err)) return false;
  if (int64_t(archive.size()) > kMaxPayloadBytes) {
    *err = "the payload would reach 2 GiB, more than its length can say";
    return false;
  }
  std::string packed(WithoutPayload(base));
  packed += archive;
  packed += PayloadTrailer(int32_t(archive.size()));
  return ReplaceFile(request.out, packed, 0755, err);
}
