// The file layer over POSIX calls. Temporary names are walked one component at
// a time from an open folder (openat with O_NOFOLLOW), so what was checked is
// what gets used even while other users create names beside ours.
#include "platform/files.h"
#include "platform/files_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Calls `take` with each name in `folder`; false when it cannot be listed.
template <typename Take>
bool ListFolder(int folder, Take take) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return false;
  }
  while (dirent* entry = readdir(dir)) take(std::string_view(entry->d_name));
  closedir(dir);
  return true;
}

// The folders listed since BeginTempNameListing, by device and inode: for
// each name in lower case, the names matching it, in byte order.
using FolderNames = std::unordered_map<std::string, std::set<std::string>>;
bool g_listing_kept = false;

std::map<std::pair<dev_t, ino_t>, FolderNames>& KeptListings() {
  static std::map<std::pair<dev_t, ino_t>, FolderNames> listings;
  return listings;
}

// The kept listing of `folder`, listed now when it is not kept yet; null
// outside BeginTempNameListing and EndTempNameListing, or when `list_now`
// is false and it is not kept.
FolderNames* KeptListing(int folder, bool list_now) {
  struct stat info;
  if (!g_listing_kept || fstat(folder, &info) != 0) return nullptr;
  auto& listings = KeptListings();
  const auto key = std::make_pair(info.st_dev, info.st_ino);
  auto kept = listings.find(key);
  if (kept != listings.end()) return &kept->second;
  if (!list_now) return nullptr;
  FolderNames names;
  if (!ListFolder(folder, [&](std::string_view name) {
        names[CaseFoldedName(name)].emplace(name);
      }))
    return nullptr;
  return &listings.emplace(key, std::move(names)).first->second;
}

// Keeps a kept listing of `folder` up to date with a name this process
// created or deleted there.
void NoteName(int folder, const std::string& name, bool created) {
  FolderNames* names = KeptListing(folder, false);
  if (!names) return;
  if (created) {
    (*names)[CaseFoldedName(name)].insert(name);
    return;
  }
  auto at = names->find(CaseFoldedName(name));
  if (at == names->end()) return;
  at->second.erase(name);
  if (at->second.empty()) names->erase(at);
}

// The entry of `folder` that `name` stands for: `name` itself when it exists,
// else the first (in byte order) whose name matches it ignoring case, else
// `name` unchanged.
std::string ResolveName(int folder, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT)
    return name;
  if (const FolderNames* names = KeptListing(folder, true)) {
    auto at = names->find(CaseFoldedName(name));
    return at == names->end() ? name : *at->second.begin();
  }
  std::string best;
  ListFolder(folder, [&](std::string_view candidate) {
    if (SameNameIgnoringCase(candidate, name) &&
        (best.empty() || candidate < best))
      best = candidate;
  });
  return best.empty() ? name : best;
}

// Whether `uid` is ours or root's: what root owns, root alone changes.
bool OwnedByUsOrRoot(uid_t uid) { return uid == geteuid() || uid == 0; }

// Why another user could change what the folder described holds: it is
// theirs, or they may write to it and the sticky bit does not keep them from
// removing or renaming our names. Null when it is safe to use.
const char* FolderOpenToOthers(const struct stat& info) {
  if (!OwnedByUsOrRoot(info.st_uid)) return "a folder of another user";
  // A group of the user's own counts as the user.
  const bool others_write = (info.st_mode & S_IWOTH) ||
                            ((info.st_mode & S_IWGRP) && info.st_gid != getegid());
  if (others_write && !(info.st_mode & S_ISVTX))
    return "a folder writable by others";
  return nullptr;
}

// What holds a name where we would make a file, described for the log; null
// when it is our own writable regular file, which may be replaced.
const char* Holder(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (!S_ISREG(info.st_mode)) return "a pipe, socket or device";
  if (info.st_uid != geteuid()) return "another user's file";
  if (info.st_nlink > 1) return "a file with further names (hard links)";
  if (!(info.st_mode & S_IWUSR)) return "a read-only file";
  return nullptr;
}

// Opens the folder that holds the last component of `path`, walking every
// folder on the way without following symbolic links, and gives the last
// component as it resolves in that folder (when `leaf` is not null). -1 on
// failure; then `why` (may be null) names the folder that others could
// change or that something else holds, and stays empty when one is missing.
int OpenFolderOf(const std::string& path, std::string* leaf,
                 std::string* why = nullptr) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty() || path.back() == '/') return -1;

  std::string walked = path[0] == '/' ? "/" : ".";
  int folder = open(walked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; folder >= 0; ++i) {
    // Each folder is checked before anything in it is used.
    struct stat info;
    const char* unsafe = fstat(folder, &info) != 0 ? "not to be examined"
                         : !S_ISDIR(info.st_mode)   ? "not a folder"
                                                    : FolderOpenToOthers(info);
    if (unsafe) {
      if (why) *why = walked + " is " + unsafe;
      close(folder);
      return -1;
    }
    if (i + 1 >= parts.size()) break;
    std::string name = parts[i] == ".." ? parts[i] : ResolveName(folder, parts[i]);
    walked += (walked.back() == '/' ? "" : "/") + name;
    int next = openat(folder, name.c_str(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link, a pipe or another user's file where a folder should be; a file
    // of the user's own there is as good as a missing folder.
    if (next < 0 && (errno == ENOTDIR || errno == ELOOP) && why &&
        fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      if (const char* holder = Holder(info))
        *why = walked + " is not a folder but " + holder;
    close(folder);
    folder = next;
  }
  if (folder >= 0 && leaf) *leaf = ResolveName(folder, parts.back());
  return folder;
}

// A file with a second name elsewhere may be one that someone else linked
// into the folder; it is not taken for a temporary file.
bool IsOurRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// Reads a just-opened file whole and closes it; false when it did not open.
bool ReadOpenedFile(bool opened, File* file, int64_t max_bytes,
                    std::string* bytes) {
  if (!opened) return false;
  bool ok = ReadToEnd(*file, max_bytes, bytes);
  return CloseFile(file) && ok;
}

enum class Creation { kCreated, kRaced, kRefused };

// A race is rare and ends as soon as the other process is past its step;
// between attempts the others are given the processor to get past it.
constexpr int kCreateAttempts = 50;

// Creates `leaf` afresh in `folder`. A fresh file instead of a truncated one:
// whoever holds the old one open never sees what we write. A refusal over
// what holds the name says so in `why`; one the system gives (a name too
// long, a folder we may not write to) leaves it empty.
Creation CreateIn(int folder, const std::string& leaf, File* file,
                  std::string* why) {
  struct stat info;
  if (fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    // A name caught while another process removes it shows no link left.
    if (info.st_nlink == 0) return Creation::kRaced;
    if (const char* holder = Holder(info)) {
      *why = std::string("held by ") + holder;
      return Creation::kRefused;
    }
    if (unlinkat(folder, leaf.c_str(), 0) != 0)
      return errno == ENOENT ? Creation::kRaced : Creation::kRefused;
  } else if (errno != ENOENT) {
    return Creation::kRefused;
  }
  file->fd = openat(folder, leaf.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file->fd >= 0) {
    NoteName(folder, leaf, true);
    return Creation::kCreated;
  }
  return errno == EEXIST ? Creation::kRaced : Creation::kRefused;
}

}  // namespace

bool TempDir(std::string* dir, std::string* err, bool* unsafe) {
  if (unsafe) *unsafe = false;
  const char* configured = getenv("TMPDIR");
  const std::string wanted = (configured && *configured) ? configured : "/tmp";
  char* canonical = realpath(wanted.c_str(), nullptr);
  if (!canonical) {
    *err = ErrnoText(wanted);
    return false;
  }
  *dir = canonical;
  free(canonical);
  struct stat info;
  int result = stat(dir->c_str(), &info);
  if (result == 0 && !S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    result = -1;
  }
  if (result != 0) {
    *err = ErrnoText(wanted);
    dir->clear();
    return false;
  }
  // A link is followed only when it is ours or root's: another user's link
  // (at a per-user TMPDIR's name, say) would lead the run into their folder.
  std::string why;
  for (size_t end = wanted.find('/', 1);; end = wanted.find('/', end + 1)) {
    const std::string part = wanted.substr(0, end);
    if (lstat(part.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        !OwnedByUsOrRoot(info.st_uid)) {
      why = "reached through " + part + ", a symbolic link of another user";
      break;
    }
    if (end == std::string::npos) break;
  }
  // Every folder on the way down to it must be safe from other users.
  if (why.empty()) {
    // The walk to a name in it checks every folder down to it and it.
    const int folder = OpenFolderOf(*dir + "/name", nullptr, &why);
    if (folder >= 0) close(folder);
    else if (why.empty()) why = ErrnoText("cannot be examined");
  }
  if (!why.empty()) {
    *err = wanted + " cannot be used: " + why;
    if (unsafe) *unsafe = true;
    dir->clear();
    return false;
  }
  if (dir->back() != '/') *dir += '/';
  return true;
}

bool MakePrivateFolder(const std::string& parent, std::string* folder,
                       std::string* err) {
  std::string name = parent + "dbupdate-run-XXXXXX";
  // mkdtemp makes it with mode 0700, under a name nobody could take first.
  if (!mkdtemp(name.data())) {
    *err = ErrnoText("no folder of its own can be made in " + parent);
    return false;
  }
  *folder = name + "/";
  return true;
}

bool RemovePrivateFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Nobody else can put anything in it: what is left is ours.
  std::vector<std::string> left;
  ListFolder(fd, [&](std::string_view name) {
    if (name != "." && name != "..") left.emplace_back(name);
  });
  for (const std::string& name : left) unlinkat(fd, name.c_str(), 0);
  close(fd);
  return rmdir(folder.c_str()) == 0;
}

std::string ProgramFileName() { return "/proc/self/exe"; }

int64_t RegularBytesLeft(File file) {
  struct stat info;
  const off_t at = lseek(file.fd, 0, SEEK_CUR);
  if (at < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size > at ? int64_t(info.st_size - at) : 0;
}

// A large buffer fills far faster in huge pages, one fault per 2 MiB instead
// of per 4 KiB; the kernel may ignore the advice.
void AdviseLargeBuffer(char* start, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  const uintptr_t first = (uintptr_t(start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = uintptr_t(start) + size;
  if (end > first && end - first >= kHugePage)
    madvise(reinterpret_cast<void*>(first), (end - first) & ~(kHugePage - 1),
            MADV_HUGEPAGE);
}

bool OpenFileForReading(const std::string& path, File* file, std::string* err) {
  file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) {
    if (err) *err = ErrnoText(path);
    return false;
  }
  return true;
}

int64_t OpenFileSize(File file) {
  struct stat info;
  if (fstat(file.fd, &info) != 0) return -1;
  return int64_t(info.st_size);
}

bool SeekFile(File file, int64_t position) {
  return position >= 0 && lseek(file.fd, off_t(position), SEEK_SET) == position;
}

int64_t ReadFile(File file, void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t got = read(file.fd, static_cast<char*>(buffer) + done,
                       size_t(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool WriteFile(File file, const void* bytes, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t put = write(file.fd, static_cast<const char*>(bytes) + done,
                        size_t(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

bool CloseFile(File* file) {
  if (file->fd < 0) return true;
  int result = close(file->fd);
  file->fd = -1;
  return result == 0;
}

bool IdentifyFile(File file, FileIdentity* identity) {
  struct stat info;
  if (fstat(file.fd, &info) != 0) return false;
  *identity = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
  return true;
}

bool ReadRegularFile(const std::string& path, int64_t max_bytes,
                     std::string* bytes, std::string* err) {
  // Without O_NONBLOCK the open of a pipe waits for a writer for ever.
  File file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    *err = ErrnoText(path);
    return false;
  }
  struct stat info;
  bool ok = fstat(file.fd, &info) == 0;
  if (!ok) {
    *err = ErrnoText(path);
  } else if (!S_ISREG(info.st_mode)) {
    *err = path + " is not a regular file (a pipe, a device or a folder)";
    ok = false;
  } else if (info.st_size > max_bytes) {
    *err = path + " holds " + std::to_string(info.st_size) +
           " bytes, more than the " + std::to_string(max_bytes) +
           " a run can use";
    ok = false;
  } else if (!ReadToEnd(file, max_bytes, bytes)) {
    *err = ErrnoText(path);
    ok = false;
  }
  CloseFile(&file);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* err) {
  File file;
  bool opened = OpenFileForReading(path, &file, err);
  if (ReadOpenedFile(opened, &file, INT64_MAX, bytes)) return true;
  if (opened && err) *err = ErrnoText(path);
  return false;
}

bool ReplaceFile(const std::string& path, std::string_view bytes,
                 unsigned mode, std::string* err) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *err = ErrnoText(path);
    return false;
  }
  File file{fd};
  // Synced before the rename: after a crash the name holds the old file or
  // the whole new one, never an empty one.
  bool ok = fchmod(fd, mode_t(mode)) == 0 &&
            WriteFile(file, bytes.data(), int64_t(bytes.size())) &&
            fsync(fd) == 0;
  ok = CloseFile(&file) && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    *err = ErrnoText(path);
    unlink(temporary.c_str());
  }
  return ok;
}

int64_t TempFileSize(const std::string& path) {
  std::string leaf;
  int folder = OpenFolderOf(path, &leaf);
  if (folder < 0) return kFileMissing;
  struct stat info;
  int result = fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW);
  close(folder);
  if (result != 0) return kFileMissing;
  if (S_ISDIR(info.st_mode)) return kFileIsFolder;
  if (!IsOurRegularFile(info)) return kFileNotOurs;
  return int64_t(info.st_size);
}

bool OpenTempFile(const std::string& path, File* file) {
  std::string leaf;
  int folder = OpenFolderOf(path, &leaf);
  if (folder < 0) return false;
  struct stat info;
  // Checked before the open, so that no pipe or device is ever opened.
  if (fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      IsOurRegularFile(info))
    file->fd = openat(folder, leaf.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  close(folder);
  if (file->fd >= 0 && (fstat(file->fd, &info) != 0 || !IsOurRegularFile(info)))
    CloseFile(file);
  return file->fd >= 0;
}

bool CreateTempFile(const std::string& path, File* file, std::string* why) {
  std::string unused;
  if (!why) why = &unused;
  why->clear();
  // Each race with another process (the name freed or taken between our
  // steps) costs one attempt; a refusal ends the creation at once.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string leaf;
    int folder = OpenFolderOf(path, &leaf, why);
    if (folder < 0) return false;
    Creation done = CreateIn(folder, leaf, file, why);
    close(folder);
    if (done != Creation::kRaced) return done == Creation::kCreated;
    sched_yield();
  }
  *why = "its name kept changing hands while it was made";
  return false;
}

bool DeleteTempFile(const std::string& path, const FileIdentity* only) {
  std::string leaf;
  int folder = OpenFolderOf(path, &leaf);
  if (folder < 0) return false;
  struct stat info;
  bool deleted = fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                 IsOurRegularFile(info) && (info.st_mode & S_IWUSR) &&
                 (!only || (uint64_t(info.st_dev) == only->volume &&
                            uint64_t(info.st_ino) == only->index)) &&
                 unlinkat(folder, leaf.c_str(), 0) == 0;
  if (deleted) NoteName(folder, leaf, false);
  close(folder);
  return deleted;
}

void BeginTempNameListing() { g_listing_kept = true; }

void EndTempNameListing() {
  g_listing_kept = false;
  KeptListings().clear();
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsPlainFileName(std::string_view) {
  // Any name without a slash is a name in its folder here.
  return true;
}

bool SameFileName(std::string_view a, std::string_view b) {
  return SameNameIgnoringCase(a, b);
}

std::string FileNameKey(std::string_view name) { return CaseFoldedName(name); }

std::string FileNameFromLatin1(std::string_view latin1) {
  return std::string(latin1);
}
