// The file layer over the Windows API. Names are matched without regard to
// case by the file system itself. A File holds a C runtime descriptor around
// the system handle, so that libzip can take it over like on other systems.
// Temporary names are opened without following reparse points (symbolic
// links, junctions), and a reparse point is never read, replaced or deleted.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <string>

// windows.h maps ReplaceFile to the system's ReplaceFileA.
#undef ReplaceFile

#include "platform/files.h"
#include "platform/files_system.h"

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

std::string SystemErrorText(const std::string& what) {
  DWORD code = GetLastError();
  char message[512] = "";
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, message, sizeof message, nullptr);
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' ||
                        message[length - 1] == '.'))
    message[--length] = '\0';
  if (length == 0) return what + ": system error " + std::to_string(code);
  return what + ": " + message;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `part` is one of the names Windows reserves for devices, in any
// case and with any extension ("nul.txt" is the null device too).
bool IsDeviceName(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '0' && base[3] <= '9';
}

// Whether a folder between the temporary folder and the last component of
// `path` is a reparse point, which would lead the name elsewhere. Folders
// above the temporary folder are the system's and the user's own.
bool PassesReparsePoint(const std::string& path) {
  std::string temp_dir, err;
  if (!TempDir(&temp_dir, &err) || path.size() <= temp_dir.size() ||
      CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(),
                     int(temp_dir.size()), temp_dir.data(),
                     int(temp_dir.size())) != CSTR_EQUAL)
    return false;
  for (size_t at = temp_dir.size(); at < path.size(); ++at) {
    if (!IsSeparator(path[at])) continue;
    DWORD attributes = GetFileAttributesA(path.substr(0, at).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
  }
  return false;
}

// Opens the name itself, never what a reparse point at it refers to, nor a
// name reached through one below the temporary folder.
HANDLE OpenNameItself(const std::string& path, DWORD access, DWORD share) {
  if (PassesReparsePoint(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// A temporary file we may use: an ordinary file with no reparse point and no
// further names (hard links), which someone may have placed to mislead us.
bool IsOurRegularFile(const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
            FILE_ATTRIBUTE_DEVICE)) &&
         info.nNumberOfLinks == 1;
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

// Moves the file open as `handle` away from its name, so that the name is
// free at once: a deleted file whose handles are still open elsewhere keeps
// its name until the last one closes, and nobody can create that name again
// in the meantime.
bool FreeName(HANDLE handle, const std::string& path) {
  const std::wstring away = [&] {
    std::string narrow = UnusedNameBeside(path);
    std::wstring wide(narrow.size(), L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()),
                                     wide.data(), int(wide.size()));
    wide.resize(size_t(std::max(length, 0)));
    return wide;
  }();
  if (away.empty()) return false;
  std::string info_bytes(sizeof(FILE_RENAME_INFO) + away.size() * sizeof(wchar_t),
                         '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info_bytes.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(away.size() * sizeof(wchar_t));
  std::copy(away.begin(), away.end(), rename->FileName);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    DWORD(info_bytes.size()));
}

// Whether the file described is the one of `identity`.
bool IsFileOf(const BY_HANDLE_FILE_INFORMATION& info, const FileIdentity& identity) {
  return info.dwVolumeSerialNumber == identity.volume &&
         (uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == identity.index;
}

// Deletes our own writable regular file at `path` (given `only`, only that
// file) through a handle to the name itself, so that what was checked is what
// goes. The name is freed first, so that a file another run still holds open
// never blocks it.
bool DeleteOurFile(const std::string& path, const FileIdentity* only = nullptr) {
  HANDLE handle = OpenNameItself(path, DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_DISPOSITION_INFO dispose{TRUE};
  bool deleted = DescribeHandle(handle, &info) && IsOurRegularFile(info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
                 (!only || IsFileOf(info, *only));
  if (deleted) {
    // Without the move the file still goes; only its name waits for it.
    FreeName(handle, path);
    deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &dispose,
                                         sizeof dispose);
  }
  CloseHandle(handle);
  return deleted;
}

enum class Creation { kCreated, kRaced, kRefused };

// A race is rare and ends as soon as the other process is past its step.
constexpr int kCreateAttempts = 10;

// Creates `path` afresh. A fresh file instead of a truncated one: whoever
// holds the old one open never sees what we write. Our temporary files are
// shared for deletion, so that another run can always take the name over.
Creation CreateAt(const std::string& path, File* file) {
  const int64_t existing = TempFileSize(path);
  if (existing == kFileIsFolder || existing == kFileNotOurs)
    return Creation::kRefused;
  if (existing != kFileMissing && !DeleteOurFile(path))
    return TempFileSize(path) == kFileMissing ? Creation::kRaced
                                              : Creation::kRefused;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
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

bool TempDir(std::string* dir, std::string* err) {
  char reported[MAX_PATH];
  DWORD length = GetTempPathA(sizeof reported, reported);
  if (length == 0 || length >= sizeof reported) {
    *err = SystemErrorText("the temporary folder");
    if (length >= sizeof reported) *err = "the temporary folder: path too long";
    return false;
  }
  // The long form: no abbreviated short-name components.
  char long_form[MAX_PATH];
  length = GetLongPathNameA(reported, long_form, sizeof long_form);
  if (length == 0 || length >= sizeof long_form) {
    *err = length == 0 ? SystemErrorText(reported)
                       : std::string(reported) + ": path too long";
    return false;
  }
  dir->assign(long_form, length);
  DWORD attributes = GetFileAttributesA(dir->c_str());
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

std::string ProgramFileName() {
  // The full path, so the file opens whatever the current directory is.
  std::string path(32768, '\0');
  DWORD length = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  return path;
}

bool OpenFileForReading(const std::string& path, File* file, std::string* err) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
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
  // Windows has no permission bits to give: any file may be run.
  const std::string temporary = path + ".new";
  HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  File file;
  // Flushed before the move: after a crash the name holds the old file or
  // the whole new one, never an empty one.
  bool ok = AdoptHandle(handle, _O_WRONLY, &file) &&
            WriteFile(file, bytes.data(), int64_t(bytes.size())) &&
            FlushFileBuffers(HandleOf(file));
  ok = CloseFile(&file) && ok;
  ok = ok && MoveFileExA(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    *err = SystemErrorText(path);
    DeleteFileA(temporary.c_str());
  }
  return ok;
}

int64_t TempFileSize(const std::string& path) {
  HANDLE handle = OpenNameItself(path, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (handle == INVALID_HANDLE_VALUE) return kFileMissing;
  BY_HANDLE_FILE_INFORMATION info;
  bool described = DescribeHandle(handle, &info);
  CloseHandle(handle);
  if (!described) return kFileNotOurs;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kFileIsFolder;
  if (!IsOurRegularFile(info)) return kFileNotOurs;
  return int64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

bool OpenTempFile(const std::string& path, File* file) {
  if (PassesReparsePoint(path)) return false;
  // Shared as a POSIX descriptor is: its creator may still hold it open for
  // writing, and another run may take the name over while we read.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!DescribeHandle(handle, &info) || !IsOurRegularFile(info)) {
    CloseHandle(handle);
    return false;
  }
  return AdoptHandle(handle, _O_RDONLY, file);
}

bool CreateTempFile(const std::string& path, File* file) {
  // Each race with another process (the name freed or taken between our
  // steps) costs one attempt; a refusal ends the creation at once. A name
  // taken by anything else than our own writable file stays as it is.
  if (PassesReparsePoint(path)) return false;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    Creation done = CreateAt(path, file);
    if (done != Creation::kRaced) return done == Creation::kCreated;
  }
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

// The file system matches names without regard to case itself: there is no
// listing to keep.
void BeginTempNameListing() {}
void EndTempNameListing() {}

bool IsSameFile(const std::string& a, const std::string& b) {
  // The volume and the file index tell a file apart, as device and inode do.
  BY_HANDLE_FILE_INFORMATION first, second;
  auto describe = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE handle = CreateFileA(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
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
