// Copies the archive appended to the running executable to "tmp.pak" in a
// folder of the run's own inside the temporary folder, plans its extraction,
// writes the settings and the script beside the copy and further entries to
// the temporary folder itself, reads the settings and loads the script.
// Everything is read through the descriptors this run created its files
// with, never by name; a further entry whose name another user holds stops
// the run instead of leaving it to their file.
#include "payload/extract_payload.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_state.h"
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

// Creates `path` afresh as this run's own file; `why` as CreateTempFile.
bool CreateOwnFile(const std::string& path, OwnFile* own,
                   std::string* why = nullptr) {
  own->path = path;
  if (!CreateTempFile(path, &own->file, why)) return false;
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
// verified as they pass. False, with nothing left, when it cannot be made
// (`why` says what holds its name, as CreateTempFile), or its bytes are
// damaged or more than the plan allows.
bool WriteEntry(zip_t* archive, const PlannedEntry& planned,
                const std::string& path, OwnFile* out, std::string* why) {
  zip_file_t* entry = zip_fopen_index(archive, planned.source, 0);
  if (!entry) return false;
  if (!CreateOwnFile(path, out, why)) {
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

// Where the run's files go: its own working files in `work_dir`, a folder
// nobody else can enter, and further entries in `temp_dir`, where scripts
// look for them.
struct Folders {
  std::string temp_dir;
  std::string work_dir;
};

// Writes what the plan of `archive` says; the settings and the script stay
// open in `settings` and `script`. Stops at a further entry that another
// user's file or folder keeps from its place, with StopReason saying so.
void WritePlannedEntries(zip_t* archive, const Folders& folders,
                         OwnFile* settings, OwnFile* script) {
  ExtractionPlan plan = PlanExtraction(archive);
  if (!plan.refusal.empty()) return;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    PlannedEntry& planned = plan.entries[i];
    if (planned.fate != EntryFate::kWritten) continue;
    if (int64_t(i) == plan.settings) {
      WriteEntry(archive, planned, folders.work_dir + kSettingsName, settings,
                 nullptr);
      continue;
    }
    if (int64_t(i) == plan.script) {
      WriteEntry(archive, planned, folders.work_dir + kScriptName, script,
                 nullptr);
      continue;
    }
    OwnFile further;
    const std::string path = folders.temp_dir + planned.target;
    // Writing takes the place of a file already there: that happens only for
    // bytes known to be sound, read once more to check them first.
    if (TempFileSize(path) != kFileMissing) {
      CheckPlannedEntry(archive, &planned);
      if (planned.fate != EntryFate::kWritten) continue;
    }
    std::string why;
    if (WriteEntry(archive, planned, path, &further, &why)) {
      if (!CloseFile(&further.file)) DeleteOwnName(&further);
    } else if (!why.empty()) {
      // A script that reads this entry would read whatever holds its name.
      g_run_state.StopReason = "The entry " + planned.target +
                               " cannot be written to " + path + ": " + why;
      return;
    }
  }
}

// Copies the payload of `location` to `copy` and unpacks it. False when the
// copy cannot be made or is no archive.
bool UnpackCopy(File program, const PayloadLocation& location,
                const Folders& folders, OwnFile* copy, OwnFile* settings,
                OwnFile* script) {
  if (!CreateOwnFile(folders.work_dir + kCopyName, copy) ||
      !CopyBytes(program, location.length, copy->file) ||
      !SeekFile(copy->file, 0))
    return false;
  zip_t* archive = zip_fdopen(copy->file.fd, 0, nullptr);
  if (!archive) return false;
  copy->file.fd = -1;  // the archive owns the descriptor now
  WritePlannedEntries(archive, folders, settings, script);
  DeleteOwnName(copy);  // while the archive still holds it open
  zip_discard(archive);
  return true;
}

}  // namespace

void ExtractPayload() { ExtractPayloadFrom(ProgramFileName()); }

void ExtractPayloadFrom(const std::string& program_path) {
  Folders folders;
  std::string err;
  bool unsafe = false;
  if (!TempDir(&folders.temp_dir, &err, &unsafe)) {
    if (unsafe) {
      // Another user could swap what the run writes there before it reads it.
      g_run_state.StopReason = "The temporary folder " + err;
      return;
    }
    // Bare names would resolve in the working folder, among the user's own
    // files: nothing is unpacked, read or deleted, and the script is missing.
    std::fprintf(stderr, "dbupdate: no usable temporary folder: %s\n",
                 err.c_str());
    return;
  }
  if (!MakePrivateFolder(folders.temp_dir, &folders.work_dir, &err)) {
    g_run_state.StopReason = "The temporary folder cannot be used: " + err;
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
             UnpackCopy(program, location, folders, &copy, &settings, &script);
    CloseFile(&program);
  }
  DeleteOwnName(&copy);
  CloseFile(&copy.file);
  // The names go first; the files are read through their descriptors. When
  // the payload is no archive, the settings stay as they are.
  DeleteOwnName(&settings);
  DeleteOwnName(&script);
  const bool stopped = !g_run_state.StopReason.empty();
  if (opened && !stopped) ReadConnectionSettings(&settings.file);
  CloseFile(&settings.file);
  if (stopped) CloseFile(&script.file);
  LoadScript(&script.file);
  EndTempNameListing();
  // Last, once every file in it is closed: Windows keeps a deleted file's
  // name, and so the folder, until its last handle goes.
  RemovePrivateFolder(folders.work_dir);
}
