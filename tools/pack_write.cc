// Packing: the inputs are read whole first, so nothing is written unless the
// whole payload can be made; the output replaces its file in one rename. A
// payload the run would not deliver as packed is refused, not written.

#include "payload/extraction_plan.h"
#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"
#include "tools/driver_quirks.h"
#include "tools/executable_extent.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"
#include "tools/shown_text.h"
#include "tools/utf8_path.h"

namespace {

// `executable` without the payload found at its end, if any. Only bytes past
// the executable's own extent can be a payload, and only when they hold an
// archive: a stripped base often ends in four zero bytes of its own.
bool WithoutPayload(const std::string& path, std::string_view executable,
                    std::string_view* image, std::string* err) {
  int64_t extent = 0;
  if (!ExecutableExtent(executable, &extent, err)) {
    *err = "base executable " + path + " " + *err;
    return false;
  }
  *image = executable;
  PayloadLocation location;
  if (executable.size() < 4 ||
      !LocatePayload(int64_t(executable.size()),
                     reinterpret_cast<const unsigned char*>(
                         executable.data() + executable.size() - 4),
                     &location) ||
      location.offset < extent)
    return true;
  if (location.length > 0) {
    zip_t* archive = OpenArchiveBytes(executable.substr(
        size_t(location.offset), size_t(location.length)));
    if (!archive) return true;
    zip_discard(archive);
  }
  *image = executable.substr(0, size_t(location.offset));
  return true;
}

bool ReadInput(const char* role, const std::string& path, std::string* bytes,
               std::string* err) {
  std::string why;
  if (ReadWholeFile(path, bytes, &why)) return true;
  *err = std::string("cannot read ") + role + " " + why;
  return false;
}

// The run unpacks no entry of 2 GiB or more, so such a file is not even read.
bool ReadEntryInput(const char* role, const std::string& path,
                    std::string* bytes, std::string* err) {
  File file;
  std::string why;
  if (!OpenFileForReading(path, &file, &why)) {
    *err = std::string("cannot read ") + role + " " + why;
    return false;
  }
  const int64_t size = OpenFileSize(file);
  bool ok = size >= 0 && size <= kMaxEntryBytes &&
            ReadToEnd(file, kMaxEntryBytes, bytes);
  CloseFile(&file);
  if (size > kMaxEntryBytes)
    *err = std::string(role) + " " + path +
           " is 2 GiB or larger: the run would not unpack it";
  else if (!ok)
    *err = std::string("cannot read ") + role + " " + path;
  return ok;
}

bool ReadEntries(const PackRequest& request, std::vector<ArchiveEntry>* entries,
                 std::string* err) {
  if (int64_t(request.extras.size()) + 2 > kMaxExtractedEntries) {
    *err = std::to_string(request.extras.size() + 2) +
           " files: the run unpacks no payload of more than " +
           std::to_string(kMaxExtractedEntries) + " entries";
    return false;
  }
  entries->push_back({kSettingsName, "", true, false});
  entries->push_back({kScriptName, "", true, false});
  if (!ReadEntryInput("SETTINGS", request.settings, &(*entries)[0].bytes, err) ||
      !ReadEntryInput("SCRIPT", request.script, &(*entries)[1].bytes, err))
    return false;
  int64_t total = int64_t((*entries)[0].bytes.size() + (*entries)[1].bytes.size());
  for (const std::string& extra : request.extras) {
    ArchiveEntry entry{Utf8FromPath(PathFromUtf8(extra).filename()), "", true,
                       false};
    if (!ReadEntryInput("EXTRA", extra, &entry.bytes, err)) return false;
    total += int64_t(entry.bytes.size());
    if (total > kMaxExtractedBytes) {
      *err = "the files come to more than 4 GiB: the run would unpack none of them";
      return false;
    }
    // Names in the temporary folder are matched ignoring case: a second
    // entry of the same name would replace the first one there, and one
    // named like the run's copy of the archive is deleted with it.
    if (SameFileName(entry.name, kCopyName)) {
      *err = "EXTRA " + extra + " would be stored as \"" + entry.name +
             "\", the name of the run's own copy of the archive";
      return false;
    }
    for (const ArchiveEntry& earlier : *entries) {
      if (SameFileName(earlier.name, entry.name)) {
        *err = "EXTRA " + extra + " would be stored as \"" + entry.name +
               "\", which clashes with \"" + earlier.name + "\"";
        return false;
      }
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

// Whether the run unpacks every entry of `archive` under the name it was
// given, as its own extraction plan says: the archive may read a name back
// otherwise (bytes that are no UTF-8 are taken for another code page), and
// the run refuses names it cannot write in Latin-1.
bool RunUnpacksAll(std::string_view archive,
                   const std::vector<ArchiveEntry>& entries,
                   const PackRequest& request, std::string* err) {
  zip_t* zip = OpenArchiveBytes(archive);
  if (!zip) {
    *err = "cannot read the archive back";
    return false;
  }
  const ExtractionPlan plan = PlanExtraction(zip);
  bool ok = plan.refusal.empty() && plan.entries.size() == entries.size();
  if (!ok) *err = "the run would refuse the payload: " + plan.refusal;
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const char* read_back = zip_get_name(zip, zip_uint64_t(i), 0);
    const std::string input = i == 0   ? "SETTINGS " + request.settings
                              : i == 1 ? "SCRIPT " + request.script
                                       : "EXTRA " + request.extras[i - 2];
    ok = read_back && read_back == entries[i].name &&
         plan.entries[i].fate == EntryFate::kWritten;
    if (!ok && (!read_back || read_back != entries[i].name ||
                plan.entries[i].fate == EntryFate::kRefusedName))
      *err = input +
             ": the run could not unpack a file of this name (it must be "
             "UTF-8 text of Latin-1 characters, and no part of it between "
             "backslashes may be empty, \".\" or \"..\")";
    else if (!ok)
      *err = input + ": the run would not unpack it";
  }
  zip_discard(zip);
  return ok;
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
  std::string_view image;
  std::vector<ArchiveEntry> entries;
  if (!ReadInput("base executable", request.base, &base, err) ||
      !WithoutPayload(request.base, base, &image, err) ||
      !ReadEntries(request, &entries, err))
    return false;

  std::string transaction;
  const TransactionMode mode = FindTransactionMode(
      ParseSettingsFile(entries[0].bytes), &transaction, nullptr);
  if (mode == TransactionMode::kUnknown) {
    *err = "SETTINGS " + request.settings + ": Transaction = \"" +
           ShownText(transaction) +
           "\" is neither Batch nor Script: the run would refuse it and run "
           "nothing";
    return false;
  }
  for (const std::string& warning : SettingsWarnings(entries[0].bytes))
    warnings->push_back(request.settings + ": " + warning);
  for (const std::string& warning : ScriptWarnings(entries[1].bytes))
    warnings->push_back(request.script + ": " + warning);
  const DriverQuirks quirks =
      FindDriverQuirks(ScriptFromFileBytes(entries[1].bytes));
  for (const std::string& warning : quirks.warnings)
    warnings->push_back(request.script + ": " + warning);
  if (quirks.copy_from_stdin && !request.force) {
    *err = request.script +
           " holds COPY ... FROM STDIN, which the run would wait on forever "
           "(see the warning); --force packs it all the same";
    return false;
  }
  if (mode == TransactionMode::kScript)
    for (const std::string& warning :
         ScriptTransactionWarnings(ScriptFromFileBytes(entries[1].bytes)))
      warnings->push_back(request.script + ": " + warning);

  std::string archive;
  if (!MakeArchive(entries, &archive, err) ||
      !RunUnpacksAll(archive, entries, request, err))
    return false;
  if (int64_t(archive.size()) > kMaxPayloadBytes) {
    *err = "the payload would reach 2 GiB, more than its length can say";
    return false;
  }
  std::string packed(image);
  packed += archive;
  packed += PayloadTrailer(int32_t(archive.size()));
  return ReplaceFile(request.out, packed, 0755, err);
}
