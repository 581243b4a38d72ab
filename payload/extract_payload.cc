// Copies the archive appended to the running executable to "tmp.pak" in the
// temporary folder, plans its extraction, writes the planned entries beside
// it, reads the settings and loads the script. Everything is read through the
// descriptors this run created its files with, never by name, and a working
// file is deleted only while its name still leads to the file this run made:
// another run's files, or a user's, are neither read nor deleted.
#include "payload/extract_payload.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/extraction_plan.h"
#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"

namespace {

// The archive is copied through one buffer of at most this size, so that a
// large payload never sits in memory whole.
constexpr int64_t kCopyPiece = int64_t(1) << 20;

// A file this run created, open until it is read, and what it is.
struct OwnFile {
  std::string path;
  File file;
  FileIdentity identity;
  bool made = false;
};

// Creates `path` afresh as this run's own file.
bool CreateOwnFile(const std::string& path, OwnFile* own) {
  own->path = path;
  if (!CreateTempFile(path, &own->file)) return false;
  if (!IdentifyFile(own->file, &own->identity)) {
    DeleteTempFile(path);  // just made: nobody else's yet
    CloseFile(&own->file);
    return false;
  }
  own->made = true;
  return true;
}

// Deletes the name of `own` if it still leads to the file this run made. The
// file is still open: its identity cannot pass to another file meanwhile.
void DeleteOwnName(OwnFile* own) {
  if (own->made) DeleteTempFile(own->path, &own->identity);
  own->made = false;
}

// Opens the image at `program_path` and finds the archive appended to it,
// leaving `program` open at its start; false, with nothing open, when there
// is none.
bool FindAppendedArchive(const std::string& program_path, File* program,
                         PayloadLocation* location) {
  if (!OpenFileForReading(program_path, program, nullptr)) return false;
  int64_t size = OpenFileSize(*program);
  unsigned char trailer[4];
  bool ok = size >= 4 && SeekFile(*program, size - 4) &&
            ReadFile(*program, trailer, 4) == 4 &&
            LocatePayload(size, trailer, location) &&
            SeekFile(*program, location->offset);
  if (!ok) CloseFile(program);
  return ok;
}

// Copies `count` bytes from where `from` stands to where `to` stands.
bool CopyBytes(File from, int64_t count, File to) {
  std::vector<char> buffer(size_t(std::min(count, kCopyPiece)));
  for (int64_t left = count; left > 0;) {
    const int64_t piece = std::min(left, kCopyPiece);
    if (ReadFile(from, buffer.data(), piece) != piece ||
        !WriteFile(to, buffer.data(), piece))
      return false;
    left -= piece;
  }
  return true;
}

// Writes the planned entry's bytes to a new file at `path`, kept open in
// `out`, inflating them once: their size is counted and their checksum
// verified as they pass. False, with nothing left, when it cannot be made, or
// its bytes are damaged or more than the plan allows.
bool WriteEntry(zip_t* archive, const PlannedEntry& planned,
                const std::string& path, OwnFile* out) {
  zip_file_t* entry = zip_fopen_index(archive, planned.source, 0);
  if (!entry) return false;
  if (!CreateOwnFile(path, out)) {
    zip_fclose(entry);
    return false;
  }
  int64_t written = 0;
  const bool ok = ReadArchiveEntry(entry, [&](std::string_view piece) {
    written += int64_t(piece.size());
    return written <= planned.size &&
           WriteFile(out->file, piece.data(), int64_t(piece.size()));
  });
  if (ok) return true;
  DeleteOwnName(out);
  CloseFile(&out->file);
  return false;
}

// Writes what the plan of `archive` says to the temporary folder; the
// settings and the script stay open in `settings` and `script`.
void WritePlannedEntries(zip_t* archive, const std::string& temp_dir,
                         OwnFile* settings, OwnFile* script) {
  ExtractionPlan plan = PlanExtraction(archive);
  if (!plan.refusal.empty()) return;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    PlannedEntry& planned = plan.entries[i];
    const std::string path = temp_dir + planned.target;
    // Writing takes the place of a file already there: that happens only for
    // bytes known to be sound, read once more to check them first.
    if (planned.fate == EntryFate::kWritten &&
        TempFileSize(path) != kFileMissing)
      CheckPlannedEntry(archive, &planned);
    if (planned.fate != EntryFate::kWritten) continue;
    OwnFile further;
    OwnFile* out = int64_t(i) == plan.settings ? settings
                   : int64_t(i) == plan.script ? script
                                               : &further;
    if (WriteEntry(archive, planned, path, out) && out == &further &&
        !CloseFile(&further.file))
      DeleteOwnName(&further);
  }
}

// Copies the payload of `location` to `copy` and unpacks it. False when the
// copy cannot be made or is no archive.
bool UnpackCopy(File program, const PayloadLocation& location,
                const std::string& temp_dir, OwnFile* copy, OwnFile* settings,
                OwnFile* script) {
  if (!CreateOwnFile(temp_dir + kCopyName, copy) ||
      !CopyBytes(program, location.length, copy->file) ||
      !SeekFile(copy->file, 0))
    return false;
  zip_t* archive = zip_fdopen(copy->file.fd, 0, nullptr);
  if (!archive) return false;
  copy->file.fd = -1;  // the archive owns the descriptor now
  WritePlannedEntries(archive, temp_dir, settings, script);
  DeleteOwnName(copy);  // while the archive still holds it open
  zip_discard(archive);
  return true;
}

}  // namespace

void ExtractPayload() { ExtractPayloadFrom(ProgramFileName()); }

void ExtractPayloadFrom(const std::string& program_path) {
  std::string temp_dir, err;
  if (!TempDir(&temp_dir, &err)) {
    // Bare names would resolve in the working folder, among the user's own
    // files: nothing is unpacked, read or deleted, and the script is missing.
    std::fprintf(stderr, "dbupdate: no usable temporary folder: %s\n",
                 err.c_str());
    return;
  }
  BeginTempNameListing();
  OwnFile copy, settings, script;
  File program;
  PayloadLocation location;
  bool opened = false;
  if (FindAppendedArchive(program_path, &program, &location)) {
    // An empty payload is an archive without entries: nothing to copy.
    opened = location.length == 0 ||
             UnpackCopy(program, location, temp_dir, &copy, &settings, &script);
    CloseFile(&program);
  }
  DeleteOwnName(&copy);
  CloseFile(&copy.file);
  // The names go first; the files are read through their descriptors. When
  // the payload is no archive, the settings stay as they are.
  DeleteOwnName(&settings);
  DeleteOwnName(&script);
  if (opened) ReadConnectionSettings(&settings.file);
  CloseFile(&settings.file);
  LoadScript(&script.file);
  EndTempNameListing();
}
