// The file layer over the Windows API. Paths are UTF-8 text, handed to the
// system's wide calls as UTF-16 (in the \\?\ form once they are long), so no
// code page stands between a name and its file. Names are matched without
// regard to case by the file system itself. A File holds a C runtime
// descriptor around the system handle, so that libzip can take it over like on
// other systems. Temporary names are opened without following reparse points
// (symbolic links, junctions), the folders on the way are held open while a
// name in them is used, and a reparse point or another user's file is never
// read, replaced or deleted.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// windows.h maps ReplaceFile to the system's ReplaceFileA.
#undef ReplaceFile

#include "platform/files.h"
#include "platform/files_system.h"
#include "platform/utf8.h"
#include "platform/wide_text_win32.h"

namespace {

HANDLE HandleOf(File file) {
  return file.fd < 0 ? INVALID_HANDLE_VALUE
                     : reinterpret_cast<HANDLE>(_get_osfhandle(file.fd));
}

// Hands `handle` to the C runtime; the descriptor owns it from then on.
bool AdoptHandle(HANDLE handle, int flags, File* file) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (file->fd < 0) CloseHandle(handle);
  return file->fd >= 0;
}

// Calls `get(buffer, size)`, which reports the length it wrote or the size it
// needs, with a buffer grown until the text fits; "" on failure.
template <typename Get>
std::wstring SystemText(Get get) {
  std::wstring text(MAX_PATH + 1, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD length = get(text.data(), DWORD(text.size()));
    if (length == 0) return L"";
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(size_t(length) + 1);
  }
  return L"";
}

// The longest path the plain form takes for a folder (MAX_PATH less room for
// an 8.3 name); longer ones go in the \\?\ form, which the system takes as it
// is: so it is made from the full path, with every separator a backslash.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// `path` as the system's wide calls take it; "" when it is not UTF-8.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) return L"";
  if (wide.size() < kPlainPathLimit || wide.starts_with(L"\\\\?\\")) return wide;
  std::wstring full = SystemText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  });
  if (full.empty() || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
    return full.empty() ? wide : full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemErrorText(const std::string& what) {
  DWORD code = GetLastError();
  wchar_t message[512] = L"";
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, message, sizeof message / sizeof *message, nullptr);
  while (length > 0 && (message[length - 1] == L'\n' || message[length - 1] == L'\r' ||
                        message[length - 1] == L'.'))
    message[--length] = L'\0';
  if (length == 0) return what + ": system error " + std::to_string(code);
  return what + ": " + Narrow(std::wstring_view(message, length));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `part` is one of the names Windows reserves for devices, in any
// case and with any extension ("nul.txt" is the null device too); COM and LPT
// take the Latin-1 superscript digits as well.
bool IsDeviceName(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  if (base.size() != 4 || !(base.starts_with("COM") || base.starts_with("LPT")))
    return false;
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 ||
         digit == 0xB3;
}

// The owner SIDs of this process's files: the user, and the token's default
// owner of new objects (the Administrators group in an elevated process).
struct OwnSids {
  std::vector<char> user, owner;
};

const OwnSids& ProcessOwnSids() {
  static const OwnSids sids = [] {
    OwnSids found;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
    auto query = [&](TOKEN_INFORMATION_CLASS what, std::vector<char>* bytes) {
      DWORD size = 0;
      GetTokenInformation(token, what, nullptr, 0, &size);
      bytes->resize(size);
      if (size == 0 || !GetTokenInformation(token, what, bytes->data(), size, &size))
        bytes->clear();
    };
    query(TokenUser, &found.user);
    query(TokenOwner, &found.owner);
    CloseHandle(token);
    return found;
  }();
  return sids;
}

// Whether the file open as `handle` (with READ_CONTROL) belongs to the
// current user: another user's file, in a shared temporary folder, is never
// ours to read, replace or delete.
bool OwnedByUs(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const OwnSids& own = ProcessOwnSids();
  bool ours = false;
  if (owner && IsValidSid(owner)) {
    if (!own.user.empty())
      ours = EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(own.user.data())->User.Sid);
    if (!ours && !own.owner.empty())
      ours = EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(own.owner.data())->Owner);
  }
  LocalFree(descriptor);
  return ours;
}

// Whether a handle's attributes, read from the handle itself, show a reparse
// point; a handle that cannot tell counts as one.
bool IsReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folders between the temporary folder and a name in it, open while the
// name is used: each was checked through its own handle, and none can be
// renamed, removed or swapped for a junction while held (no delete sharing).
// Folders above the temporary folder are the system's and the user's own.
struct HeldFolders {
  std::vector<HANDLE> handles;
  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() {
    for (HANDLE handle : handles) CloseHandle(handle);
  }
};

// Whether two UTF-8 texts name one file or folder, compared as NTFS compares
// names (ordinal, upper case by the system's own table).
bool SameWideIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Opens and holds every folder of `path` below the temporary folder; false
// when one is missing, no folder or a reparse point, which would lead the
// name elsewhere.
bool HoldFoldersOf(const std::string& path, HeldFolders* held) {
  std::string temp_dir, err;
  std::wstring wide_temp, wide_start;
  if (!TempDir(&temp_dir, &err) || path.size() <= temp_dir.size() ||
      !Widen(temp_dir, &wide_temp) || !Widen(path.substr(0, temp_dir.size()), &wide_start) ||
      !SameWideIgnoringCase(wide_temp, wide_start))
    return true;
  for (size_t at = temp_dir.size(); at < path.size(); ++at) {
    if (!IsSeparator(path[at])) continue;
    HANDLE folder = CreateFileW(
        SystemPath(path.substr(0, at)).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    held->handles.push_back(folder);
    BY_HANDLE_FILE_INFORMATION info;
    if (IsReparsePoint(folder) || !GetFileInformationByHandle(folder, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  return true;
}

// Opens the name itself, never what a reparse point at it refers to, nor a
// name reached through one below the temporary folder; `held` keeps the
// folders on the way while the handle is used.
HANDLE OpenNameItself(const std::string& path, DWORD access, DWORD share,
                      HeldFolders* held) {
  if (!HoldFoldersOf(path, held)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A temporary file we may use: an ordinary file of the current user with no
// reparse point and no further names (hard links), which someone may have
// placed to mislead us. `handle` is open with READ_CONTROL.
bool IsOurRegularFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
            FILE_ATTRIBUTE_DEVICE)) &&
         info.nNumberOfLinks == 1 && !IsReparsePoint(handle) && OwnedByUs(handle);
}

bool DescribeHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(handle, info) &&
         GetFileType(handle) == FILE_TYPE_DISK;
}

// A name in the folder of `path` that no other file takes: the process,
// a counter and the clock tell the names apart.
std::string UnusedNameBeside(const std::string& path) {
  static LONG counter = 0;
  const size_t folder_end = path.find_last_of("\\/");
  const std::string folder =
      folder_end == std::string::npos ? "" : path.substr(0, folder_end + 1);
  return folder + "~dbupdate-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&counter)) + "-" +
         std::to_string(GetTickCount64()) + ".deleted";
}

// Gives the file open as `handle` (with DELETE access) the name `to`, unless
// a file has that name already.
bool RenameHandle(HANDLE handle, const std::string& to) {
  const std::wstring wide = SystemPath(to);
  if (wide.empty()) return false;
  std::vector<char> info_bytes(sizeof(FILE_RENAME_INFO) + wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info_bytes.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), rename->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    DWORD(info_bytes.size()));
}

// Deletes our own writable regular file at `path` through a handle to the
// name itself, so that what was checked is what goes. The name is freed
// first by moving the file aside, since a deleted file whose handles are
// still open elsewhere keeps its name until the last one closes, and nobody
// could create that name again in the meantime. When the deletion then
// fails, the file goes back to its name.
enum class Deletion { kDeleted, kShared, kRefused };

// Whether the file described is the one of `identity`.
bool IsFileOf(const BY_HANDLE_FILE_INFORMATION& info, const FileIdentity& identity) {
  return info.dwVolumeSerialNumber == identity.volume &&
         (uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == identity.index;
}

// Given `only`, the name is deleted only while it leads to that file.
Deletion DeleteOurFileOnce(const std::string& path, const FileIdentity* only) {
  HeldFolders held;
  HANDLE handle = OpenNameItself(path, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 kShareAll, &held);
  if (handle == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? Deletion::kShared
                                                     : Deletion::kRefused;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_DISPOSITION_INFO dispose{TRUE};
  bool deleted = DescribeHandle(handle, &info) && IsOurRegularFile(handle, info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
                 (!only || IsFileOf(info, *only));
  if (deleted) {
    // Without the move the file still goes; only its name waits for it.
    const bool moved = RenameHandle(handle, UnusedNameBeside(path));
    deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &dispose,
                                         sizeof dispose);
    if (!deleted && moved) RenameHandle(handle, path);
  }
  CloseHandle(handle);
  return deleted ? Deletion::kDeleted : Deletion::kRefused;
}

// As many tries as the creation makes; each waits a little, since whoever
// holds the file without sharing its deletion (a scanner, an indexer) holds
// it for moments only.
constexpr int kAttempts = 50;

bool DeleteOurFile(const std::string& path, const FileIdentity* only = nullptr) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Deletion done = DeleteOurFileOnce(path, only);
    if (done != Deletion::kShared) return done == Deletion::kDeleted;
    Sleep(10);
  }
  return false;
}

enum class Creation { kCreated, kRaced, kRefused };

// Creates `path` afresh. A fresh file instead of a truncated one: whoever
// holds the old one open never sees what we write. Our temporary files are
// shared for deletion, so that another run can always take the name over.
Creation CreateAt(const std::string& path, File* file, std::string* why) {
  const int64_t existing = TempFileSize(path);
  if (existing == kFileIsFolder || existing == kFileNotOurs) {
    *why = existing == kFileIsFolder ? "held by a folder"
                                     : "held by a link or another user's file";
    return Creation::kRefused;
  }
  if (existing != kFileMissing && !DeleteOurFile(path)) {
    if (TempFileSize(path) == kFileMissing) return Creation::kRaced;
    *why = "held by a read-only file or one in use";
    return Creation::kRefused;
  }
  HeldFolders held;
  if (!HoldFoldersOf(path, &held)) return Creation::kRefused;
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle != INVALID_HANDLE_VALUE)
    return AdoptHandle(handle, _O_RDWR, file) ? Creation::kCreated
                                              : Creation::kRefused;
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_SHARING_VIOLATION:
      return Creation::kRaced;
    case ERROR_ACCESS_DENIED:
      // A name whose file was deleted by someone else while still open
      // (delete pending) refuses every open until its last handle closes.
      Sleep(10);
      return Creation::kRaced;
    default:
      return Creation::kRefused;
  }
}

}  // namespace

bool TempDir(std::string* dir, std::string* err, bool* unsafe) {
  // The folder is the user's own: the system makes it so.
  if (unsafe) *unsafe = false;
  std::wstring reported = SystemText([](wchar_t* buffer, DWORD size) {
    return GetTempPathW(size, buffer);
  });
  if (reported.empty()) {
    *err = SystemErrorText("the temporary folder");
    return false;
  }
  // The long form: no abbreviated short-name components.
  std::wstring long_form = SystemText([&](wchar_t* buffer, DWORD size) {
    return GetLongPathNameW(reported.c_str(), buffer, size);
  });
  if (long_form.empty()) {
    *err = SystemErrorText(Narrow(reported));
    return false;
  }
  *dir = Narrow(long_form);
  DWORD attributes = GetFileAttributesW(SystemPath(*dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (attributes != INVALID_FILE_ATTRIBUTES)
      SetLastError(ERROR_DIRECTORY);
    *err = SystemErrorText(*dir);
    dir->clear();
    return false;
  }
  if (dir->back() != '\\' && dir->back() != '/') *dir += '\\';
  return true;
}

bool MakePrivateFolder(const std::string& parent, std::string* folder,
                       std::string* err) {
  // A new name each try, as GetTempFileNameW makes them; the folder inherits
  // the user's temporary folder's access, which is the user's alone.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "dbupdate-run-%lx-%lx-%llx",
                  GetCurrentProcessId(), InterlockedIncrement(&counter),
                  (unsigned long long)GetTickCount64());
    const std::string path = parent + name;
    if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) {
      *folder = path + "\\";
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *err = SystemErrorText("no folder of its own can be made in " + parent);
  return false;
}

bool RemovePrivateFolder(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(SystemPath(folder + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW(SystemPath(folder + Narrow(found.cFileName)).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return RemoveDirectoryW(SystemPath(folder).c_str());
}

std::string ProgramFileName() {
  // The full path, so the file opens whatever the current directory is.
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  return Narrow(path);
}

bool OpenFileForReading(const std::string& path, File* file, std::string* err) {
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (err) *err = SystemErrorText(path);
    return false;
  }
  return AdoptHandle(handle, _O_RDONLY, file);
}
int64_t OpenFileSize(File file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(file), &size)) return -1;
  return size.QuadPart;
}

int64_t RegularBytesLeft(File file) {
  HANDLE handle = HandleOf(file);
  LARGE_INTEGER size, at, none{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) ||
      !SetFilePointerEx(handle, none, &at, FILE_CURRENT))
    return -1;
  return size.QuadPart > at.QuadPart ? size.QuadPart - at.QuadPart : 0;
}

// The system gives a large buffer no better pages on request.
void AdviseLargeBuffer(char*, size_t) {}

bool SeekFile(File file, int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return position >= 0 &&
         SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN);
}

int64_t ReadFile(File file, void* buffer, int64_t count) {
  HANDLE handle = HandleOf(file);
  int64_t done = 0;
  while (done < count) {
    DWORD piece = DWORD(std::min<int64_t>(count - done, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, static_cast<char*>(buffer) + done, piece, &got,
                    nullptr))
      return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool WriteFile(File file, const void* bytes, int64_t count) {
  HANDLE handle = HandleOf(file);
  int64_t done = 0;
  while (done < count) {
    DWORD piece = DWORD(std::min<int64_t>(count - done, 1 << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, static_cast<const char*>(bytes) + done, piece,
                     &put, nullptr) ||
        put == 0)
      return false;
    done += put;
  }
  return true;
}

bool CloseFile(File* file) {
  if (file->fd < 0) return true;
  int result = _close(file->fd);
  file->fd = -1;
  return result == 0;
}

bool ReadRegularFile(const std::string& path, int64_t max_bytes,
                     std::string* bytes, std::string* err) {
  File file;
  if (!OpenFileForReading(path, &file, err)) return false;
  const int64_t size = OpenFileSize(file);
  bool ok = false;
  if (GetFileType(HandleOf(file)) != FILE_TYPE_DISK || size < 0)
    *err = path + " is not a regular file (a pipe, a device or a folder)";
  else if (size > max_bytes)
    *err = path + " holds " + std::to_string(size) + " bytes, more than the " +
           std::to_string(max_bytes) + " a run can use";
  else if (!(ok = ReadToEnd(file, max_bytes, bytes)))
    *err = SystemErrorText(path);
  CloseFile(&file);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* err) {
  File file;
  if (!OpenFileForReading(path, &file, err)) return false;
  bool ok = ReadToEnd(file, INT64_MAX, bytes);
  if (!ok && err) *err = SystemErrorText(path);
  return CloseFile(&file) && ok;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, unsigned,
                 std::string* err) {
  // Windows has no permission bits to give: any file may be run. The new
  // content goes to a name of its own, made afresh: an existing file of that
  // name, whoever left it there, is neither written nor moved over `path`.
  static LONG counter = 0;
  std::string temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kAttempts && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(InterlockedIncrement(&counter)) + ".new";
    handle = CreateFileW(SystemPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    *err = SystemErrorText(temporary);
    return false;
  }
  File file;
  // Flushed before the move: after a crash the name holds the old file or
  // the whole new one, never an empty one.
  bool ok = AdoptHandle(handle, _O_WRONLY, &file) &&
            WriteFile(file, bytes.data(), int64_t(bytes.size())) &&
            FlushFileBuffers(HandleOf(file));
  ok = CloseFile(&file) && ok;
  ok = ok && MoveFileExW(SystemPath(temporary).c_str(), SystemPath(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    *err = SystemErrorText(path);
    DeleteFileW(SystemPath(temporary).c_str());
  }
  return ok;
}

int64_t TempFileSize(const std::string& path) {
  HeldFolders held;
  HANDLE handle = OpenNameItself(path, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                                 &held);
  if (handle == INVALID_HANDLE_VALUE) return kFileMissing;
  BY_HANDLE_FILE_INFORMATION info;
  const bool described = DescribeHandle(handle, &info);
  const bool ours = described && IsOurRegularFile(handle, info);
  CloseHandle(handle);
  if (!described) return kFileNotOurs;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kFileIsFolder;
  if (!ours) return kFileNotOurs;
  return int64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool OpenTempFile(const std::string& path, File* file) {
  // Shared as a POSIX descriptor is: its creator may still hold it open for
  // writing, and another run may take the name over while we read.
  HeldFolders held;
  HANDLE handle = OpenNameItself(path, GENERIC_READ | READ_CONTROL, kShareAll, &held);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!DescribeHandle(handle, &info) || !IsOurRegularFile(handle, info)) {
    CloseHandle(handle);
    return false;
  }
  return AdoptHandle(handle, _O_RDONLY, file);
}

bool CreateTempFile(const std::string& path, File* file, std::string* why) {
  std::string unused;
  if (!why) why = &unused;
  why->clear();
  // Each race with another process (the name freed or taken between our
  // steps) costs one attempt, and the next waits its turn; a refusal ends
  // the creation at once. A name taken by anything else than our own
  // writable file stays as it is.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) SwitchToThread();
    Creation done = CreateAt(path, file, why);
    if (done != Creation::kRaced) return done == Creation::kCreated;
  }
  *why = "its name kept changing hands while it was made";
  return false;
}

bool DeleteTempFile(const std::string& path, const FileIdentity* only) {
  return DeleteOurFile(path, only);
}

bool IdentifyFile(File file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(file), &info)) return false;
  *identity = {info.dwVolumeSerialNumber,
               uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return true;
}

// The file system matches names itself: there is no listing to keep.
void BeginTempNameListing() {}
void EndTempNameListing() {}

bool IsSameFile(const std::string& a, const std::string& b) {
  // The volume and the file index tell a file apart, as device and inode do.
  BY_HANDLE_FILE_INFORMATION first, second;
  auto describe = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE handle = CreateFileW(SystemPath(path).c_str(), 0, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool described = GetFileInformationByHandle(handle, info);
    CloseHandle(handle);
    return described;
  };
  return describe(a, &first) && describe(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool IsPlainFileName(std::string_view part) {
  // A colon makes a drive or a stream of a file; the other characters are
  // refused in every name. Windows drops trailing dots and spaces, so ".. "
  // is "..".
  for (char c : part)
    if ((unsigned char)c < 32 || std::string_view(":<>\"|?*").find(c) !=
                                     std::string_view::npos)
      return false;
  if (!part.empty() && (part.back() == '.' || part.back() == ' ') &&
      part != ".")
    return false;
  return !IsDeviceName(part);
}

std::string FileNameFromLatin1(std::string_view latin1) {
  std::string utf8;
  for (char c : latin1) AppendUtf8(static_cast<unsigned char>(c), &utf8);
  return utf8;
}

bool SameFileName(std::string_view a, std::string_view b) {
  std::wstring wide_a, wide_b;
  if (!Widen(a, &wide_a) || !Widen(b, &wide_b)) return a == b;
  return SameWideIgnoringCase(wide_a, wide_b);
}

std::string FileNameKey(std::string_view name) {
  // Upper case by the system's invariant table, as CompareStringOrdinal
  // (SameWideIgnoringCase) compares.
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return std::string(name);
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()),
                    wide.data(), int(wide.size()), nullptr, nullptr, 0) == 0)
    return std::string(name);
  std::string key(wide.size() * sizeof(wchar_t), '\0');
  std::copy_n(reinterpret_cast<const char*>(wide.data()), key.size(), key.data());
  return key;
}
