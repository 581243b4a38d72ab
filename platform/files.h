// Our file layer: the temporary folder, the running executable's own file,
// plain reads and writes, and the guarded operations on temporary files, whose
// names are matched without regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// An open file. Whoever opened it closes it with CloseFile.
struct File {
  int fd = -1;
};

/// What tells a file from every other one on the system while it exists:
/// device and inode, or volume and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// What TempFileSize reports besides a size.
constexpr int64_t kFileMissing = -1;
constexpr int64_t kFileIsFolder = -2;
/// A symbolic link, a pipe or device, another user's file, or a file with
/// further names (hard links).
constexpr int64_t kFileNotOurs = -3;

/// The temporary folder: TMPDIR, or /tmp when TMPDIR is unset or empty, in
/// canonical form and ending in "/"; on Windows the system's temporary
/// folder in its long form, ending in a backslash. (On Windows every path
/// this layer takes or gives is UTF-8 text.) False, with `err` naming
/// the folder and why, when it does not exist, is no folder or its path is
/// too long; false with `unsafe` (may be null) set when another user could
/// change what it holds: a folder on its path that is another user's, or
/// writable by others without the sticky bit, or a symbolic link on the way
/// owned by another user. Root counts as the user's own.
bool TempDir(std::string* dir, std::string* err, bool* unsafe = nullptr);

/// Makes a new folder, open to its owner alone, under a random name in
/// `parent` (a folder ending in a separator), and gives its path ending in a
/// separator. False with `err` naming `parent` and why.
bool MakePrivateFolder(const std::string& parent, std::string* folder,
                       std::string* err);
/// Removes a folder that MakePrivateFolder made, with the files in it.
bool RemovePrivateFolder(const std::string& folder);

/// The name by which the running executable's own file opens, whatever the
/// current directory is and however the program was started.
std::string ProgramFileName();

/// Opens an existing file for reading, following symbolic links.
bool OpenFileForReading(const std::string& path, File* file, std::string* err);
/// The size of an open file, or -1.
int64_t OpenFileSize(File file);
/// Moves to an absolute position; false for a negative one or on failure.
bool SeekFile(File file, int64_t position);
/// Reads up to `count` bytes, reading again after a short read until a read
/// gives nothing: fewer only at the end of the file. -1 on failure.
int64_t ReadFile(File file, void* buffer, int64_t count);
/// Reads from the current position until a read gives nothing into `bytes`,
/// what a regular file holds into one buffer sized for it; false on a read
/// failure or when there are more than `max_bytes` (then nothing is
/// allocated for a regular file).
bool ReadToEnd(File file, int64_t max_bytes, std::string* bytes);
/// Writes all `count` bytes; false on failure.
bool WriteFile(File file, const void* bytes, int64_t count);
/// Closes `file` if it is open; false when the close reports a failure.
bool CloseFile(File* file);
/// The identity of an open file; false when the system cannot tell it.
bool IdentifyFile(File file, FileIdentity* identity);

/// The whole content of a regular file, following symbolic links, read only
/// when it holds at most `max_bytes`. A pipe, device or folder is refused
/// without waiting for it, with `err` saying so.
bool ReadRegularFile(const std::string& path, int64_t max_bytes,
                     std::string* bytes, std::string* err);
/// The whole content of a file, following symbolic links.
bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* err);
/// Replaces `path` with a file of `bytes` and permission bits `mode`; the new
/// content is written beside it and synced first, so a failure or a crash
/// leaves the old file or the whole new one.
bool ReplaceFile(const std::string& path, std::string_view bytes,
                 unsigned mode, std::string* err);

// Temporary files. Each component of `path` that does not exist as written
// stands for the entry of its folder whose name matches it without regard to
// the case of A to Z, so "script.sql" reaches an existing "Script.SQL". The
// temporary folder is shared with other users: no symbolic link on the way is
// followed, and a name that is a symbolic link, a pipe or device, another
// user's file or a file with further names is never read, written, truncated
// or deleted. Nor is anything in a folder on the way that belongs to another
// user, or that others may write to and that lacks the sticky bit.

/// The size in bytes, or kFileMissing, kFileIsFolder, kFileNotOurs.
int64_t TempFileSize(const std::string& path);
/// Opens our own regular file for reading.
bool OpenTempFile(const std::string& path, File* file);
/// Opens `path` for reading and reads it whole, at most `max_bytes`.
bool ReadTempFile(const std::string& path, int64_t max_bytes,
                  std::string* bytes);
/// Creates a new, empty file readable and writable by its owner alone, open
/// for reading and writing. An existing file of ours takes its place only when
/// it is writable (a read-only file is kept, and the creation fails). When
/// another process frees or takes the name between our steps, the creation
/// starts over, a few times at most. On failure `why` (may be null) says
/// what holds the name or a folder on the way when that is not the user's
/// own ("held by another user's file", "/tmp/sub is a folder writable by
/// others"); it stays empty when a folder on the way is missing or the
/// system refuses (a name too long, a folder the user may not write to).
bool CreateTempFile(const std::string& path, File* file,
                    std::string* why = nullptr);
/// Deletes our own regular file; a read-only one is kept. Given `only`, the
/// name is deleted only while it still leads to that file: a file someone
/// put in its place meanwhile is never touched.
bool DeleteTempFile(const std::string& path, const FileIdentity* only = nullptr);

/// Between these two calls, a name that does not exist as written is matched
/// against one listing of its folder, taken at the first such name and kept
/// up to date with what this process creates and deletes there, instead of a
/// new listing for every name: unpacking many entries costs time linear in
/// their number. Names others create in the folder meanwhile are not seen.
void BeginTempNameListing();
void EndTempNameListing();

/// Whether both paths name one existing file (through links or different
/// spellings included).
bool IsSameFile(const std::string& a, const std::string& b);

/// Whether this system takes `part`, one component of a relative name with no
/// separator in it, for a plain file or folder name in its folder. On Windows
/// it refuses a colon (a drive or a file's stream) and the other characters
/// no Windows name holds, a device name such as CON or NUL.txt, and a
/// trailing dot or space, which Windows drops; elsewhere every such part is
/// plain. EntryTargetName asks it of every part.
bool IsPlainFileName(std::string_view part);

/// Whether two names are equal when the letters A to Z are taken without
/// regard to case; other bytes must be equal.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

/// Whether two names in one folder reach one file: on Windows as NTFS
/// compares names (every letter without regard to case, so "é.txt" is
/// "É.txt"), elsewhere as the temporary files' names are matched
/// (SameNameIgnoringCase).
bool SameFileName(std::string_view a, std::string_view b);
/// A text that is equal for two names exactly when SameFileName takes them
/// for one file, to find names by.
std::string FileNameKey(std::string_view name);

/// The name this layer takes for `latin1`, a name in Latin-1: its bytes as
/// they are, or on Windows the same characters in UTF-8, so that no code
/// page stands between an entry's name and its file.
std::string FileNameFromLatin1(std::string_view latin1);
