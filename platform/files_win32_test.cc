// The file layer on Windows: the temporary folder in its long form, the
// running executable, names matched by the file system without regard to
// case, and reparse points and hard links that are never followed or replaced.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// windows.h maps ReplaceFile to the system's ReplaceFileA.
#undef ReplaceFile

#include "payload/archive_entry.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "platform/wide_text_win32.h"
#include "tests/support/scoped_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Points TMP and TEMP at `value` for one test and puts the old values back.
struct ScopedTempVariables {
  explicit ScopedTempVariables(const std::string& value) {
    for (const char* name : {"TMP", "TEMP"}) {
      char old[MAX_PATH] = "";
      DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
      saved.push_back({name, length ? std::string(old, length) : ""});
      SetEnvironmentVariableA(name, value.c_str());
    }
  }
  ~ScopedTempVariables() {
    for (const auto& [name, value] : saved)
      SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
  }
  std::vector<std::pair<const char*, std::string>> saved;
};

std::string ShortForm(const std::string& path) {
  char short_form[MAX_PATH];
  DWORD length = GetShortPathNameA(path.c_str(), short_form, sizeof short_form);
  return length && length < sizeof short_form ? std::string(short_form, length) : "";
}

bool CreatedWith(const std::string& path, const std::string& bytes) {
  File file;
  if (!CreateTempFile(path, &file)) return false;
  bool written = WriteFile(file, bytes.data(), int64_t(bytes.size()));
  return CloseFile(&file) && written;
}

TEST(FilesWin32Test, TempDirIsTheLongFormWithASeparator) {
  ScopedTempDir dir;
  const std::string long_name = dir.path + "\\a rather long folder name";
  ASSERT_TRUE(fs::create_directory(long_name));
  const std::string short_name = ShortForm(long_name);
  ASSERT_FALSE(short_name.empty());
  ASSERT_NE(short_name, long_name);  // else the test shows nothing

  {
    ScopedTempVariables temp(short_name);
    std::string found, err;
    ASSERT_TRUE(TempDir(&found, &err)) << err;
    EXPECT_EQ(found.back(), '\\');
    EXPECT_TRUE(found.ends_with("\\a rather long folder name\\")) << found;
  }
  {
    ScopedTempVariables temp(dir.path + "\\missing");
    std::string found = "unchanged", err;
    EXPECT_FALSE(TempDir(&found, &err));
    EXPECT_NE(err.find("missing"), std::string::npos) << err;
  }
}

TEST(FilesWin32Test, ProgramFileNameOpensFromAnyCurrentFolder) {
  ScopedTempDir dir;
  char old_folder[MAX_PATH];
  GetCurrentDirectoryA(sizeof old_folder, old_folder);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path.c_str()));
  File program;
  std::string err;
  const bool opened = OpenFileForReading(ProgramFileName(), &program, &err);
  SetCurrentDirectoryA(old_folder);
  ASSERT_TRUE(opened) << err;
  char magic[2] = {};
  EXPECT_EQ(ReadFile(program, magic, 2), 2);
  EXPECT_EQ(std::string(magic, 2), "MZ");
  EXPECT_GT(OpenFileSize(program), 2);
  EXPECT_TRUE(SeekFile(program, 0));
  EXPECT_FALSE(SeekFile(program, -1));
  EXPECT_TRUE(CloseFile(&program));
}

TEST(FilesWin32Test, NamesMatchWithoutRegardToCase) {
  ScopedTempDir dir;
  ASSERT_TRUE(CreatedWith(dir.File("Script.SQL"), "first"));
  const std::string lower = dir.File("script.sql");
  EXPECT_EQ(TempFileSize(lower), 5);
  std::string bytes;
  EXPECT_TRUE(ReadTempFile(lower, 100, &bytes));
  EXPECT_EQ(bytes, "first");
  EXPECT_TRUE(IsSameFile(lower, dir.File("SCRIPT.sql")));

  // Creation replaces the file under any case with a new, shorter one.
  ASSERT_TRUE(CreatedWith(lower, "2nd"));
  EXPECT_EQ(ReadTestFile(dir.File("SCRIPT.SQL")), "2nd");
  EXPECT_TRUE(DeleteTempFile(dir.File("sCrIpT.sQl")));
  EXPECT_EQ(TempFileSize(lower), kFileMissing);
  EXPECT_FALSE(DeleteTempFile(lower));
}

TEST(FilesWin32Test, FoldersMissingFilesAndLimits) {
  ScopedTempDir dir;
  ASSERT_TRUE(fs::create_directory(dir.File("folder")));
  EXPECT_EQ(TempFileSize(dir.File("folder")), kFileIsFolder);
  EXPECT_FALSE(DeleteTempFile(dir.File("folder")));
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));
  EXPECT_EQ(TempFileSize(dir.File("missing")), kFileMissing);
  EXPECT_EQ(TempFileSize(dir.File("missing/inner")), kFileMissing);
  File file;
  EXPECT_FALSE(CreateTempFile(dir.File("missing/inner"), &file));

  ASSERT_TRUE(CreatedWith(dir.File("a"), "12345"));
  std::string bytes;
  EXPECT_TRUE(ReadTempFile(dir.File("a"), 5, &bytes));
  EXPECT_FALSE(ReadTempFile(dir.File("a"), 4, &bytes));
  EXPECT_FALSE(IsSameFile(dir.File("a"), dir.File("folder")));
}

TEST(FilesWin32Test, ReadOnlyFileIsNeitherReplacedNorDeleted) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(path, "kept"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  File file;
  EXPECT_FALSE(CreateTempFile(path, &file));
  EXPECT_FALSE(DeleteTempFile(path));
  EXPECT_EQ(ReadTestFile(path), "kept");
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A name that leads elsewhere: planted at `at`, pointing at the file `victim`
// or the folder `folder`.
struct PlantCase {
  const char* name;
  const char* path;  // below the test's "tmp" folder
  bool (*plant)(const std::string& at, const std::string& victim,
                const std::string& folder);
  int64_t size;
};

// Such a name is never read, written, truncated or deleted, and stays as it
// is. Returns the cases this system could not plant.
std::string ExpectLeftAlone(std::initializer_list<PlantCase> cases) {
  ScopedTempDir dir;
  const std::string victim = dir.File("victim");
  const std::string elsewhere = dir.File("elsewhere");
  std::string cannot_make;
  for (const PlantCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(dir.File("tmp"));
    fs::create_directory(elsewhere);
    EXPECT_TRUE(WriteTestFile(victim, "precious"));
    EXPECT_TRUE(WriteTestFile(elsewhere + "\\victim", "precious"));
    const std::string path = dir.File("tmp\\") + c.path;
    const std::string parent = fs::path(path).parent_path().string();
    if (!c.plant(path, victim, elsewhere)) {
      ADD_FAILURE() << "cannot plant: error " << GetLastError();
      continue;
    }
    if (GetFileAttributesA(parent.c_str()) == INVALID_FILE_ATTRIBUTES ||
        GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      cannot_make += std::string(cannot_make.empty() ? "" : ", ") + c.name;
      continue;
    }
    EXPECT_EQ(TempFileSize(path), c.size);
    File file;
    EXPECT_FALSE(OpenTempFile(path, &file));
    EXPECT_FALSE(CreateTempFile(path, &file));
    EXPECT_FALSE(DeleteTempFile(path));
    CloseFile(&file);
    EXPECT_EQ(ReadTestFile(victim), "precious");
    EXPECT_EQ(ReadTestFile(elsewhere + "\\victim"), "precious");
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    // The links go first, so that nothing is removed through them.
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(parent, ignored);
    fs::remove_all(dir.File("tmp"), ignored);
  }
  return cannot_make;
}

TEST(FilesWin32Test, HardLinkedFileIsLeftAlone) {
  EXPECT_EQ(ExpectLeftAlone({
                {"hard link to a file elsewhere", "script.sql",
                 [](const std::string& at, const std::string& to, const std::string&) {
                   return CreateHardLinkA(at.c_str(), to.c_str(), nullptr) != 0;
                 },
                 kFileNotOurs},
            }),
            "");
}

// Wine makes no reparse points: its symbolic link call succeeds without
// making one, so there this test is skipped.
TEST(FilesWin32Test, ReparsePointsAreNeitherFollowedNorReplaced) {
  const std::string cannot_make = ExpectLeftAlone({
      {"symbolic link to a file", "script.sql",
       [](const std::string& at, const std::string& to, const std::string&) {
         return CreateSymbolicLinkA(at.c_str(), to.c_str(), 0) != 0;
       },
       kFileNotOurs},
      {"symbolic link to a folder on the way", "sub\\victim",
       [](const std::string& at, const std::string&, const std::string& folder) {
         return CreateSymbolicLinkA(fs::path(at).parent_path().string().c_str(),
                                    folder.c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
       },
       kFileMissing},
  });
  if (!cannot_make.empty()) GTEST_SKIP() << "this system cannot make: " << cannot_make;
}

// Archive entry names as the run and the packer's listing map them, with the
// parts that Windows takes for something else than a name in the folder.
TEST(FilesWin32Test, EntryNamesThatLeaveTheFolderAreRefused) {
  const struct {
    const char* name;
    bool stays;
  } kNames[] = {
      {"script.sql", true},
      {"sub/inner.txt", true},
      {"sub\\inner.txt", true},
      {"..\\escape.txt", false},
      {"sub\\..\\..\\escape.txt", false},
      {".. \\escape.txt", false},  // Windows drops the trailing space
      {"sub...\\x", false},
      {"\\absolute.txt", false},
      {"\\\\server\\share\\x.txt", false},
      {"C:\\Windows\\x.dll", false},
      {"C:relative.txt", false},
      {"script.sql:stream", false},
      {"what?.txt", false},
      {"CON", false},
      {"nul.txt", false},
      {"sub/Com1.log", false},
      {"lpt9", false},
      {"CONIN$", false},
      {"console.txt", true},
      {"com10.txt", true},
      {"COM\xc2\xb9", false},  // COM with a superscript one
      {"lpt\xc2\xb3.txt", false},
  };
  for (const auto& c : kNames)
    EXPECT_EQ(!EntryTargetName(c.name).empty(), c.stays) << c.name;
  // Latin-1 characters keep their own code points, 0x80 to 0x9F included,
  // whatever the ANSI code page makes of those bytes.
  EXPECT_EQ(EntryTargetName("x\xc2\x80\xc2\x9f\xc3\xa9\\\xc3\xbf.txt"),
            "x\xc2\x80\xc2\x9f\xc3\xa9\\\xc3\xbf.txt");
}

// Two names reach one file as NTFS compares them: every letter without regard
// to case, not A to Z alone; nothing else is folded.
TEST(FilesWin32Test, FileNamesCompareAsTheFileSystemDoes) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kPairs[] = {
      {"script.sql", "Script.SQL", true},
      {"\xc3\xa9.txt", "\xc3\x89.txt", true},                // é, É
      {"\xce\xa9\xce\xbc", "\xcf\x89\xce\x9c", true},      // Ωμ, ωΜ
      {"\xd0\xb6.sql", "\xd0\x96.SQL", true},                 // ж, Ж
      {"e.txt", "\xc3\xa9.txt", false},
      {"stra\xc3\x9f" "e", "STRASSE", false},
      {"a.txt", "a.txt ", false},
  };
  for (const auto& c : kPairs) EXPECT_EQ(SameFileName(c.a, c.b), c.same) << c.a << " " << c.b;
  // The file system agrees.
  ScopedTempDir dir;
  ASSERT_TRUE(CreatedWith(dir.path + "\\\xc3\xa9.txt", "accent"));
  EXPECT_EQ(TempFileSize(dir.path + "\\\xc3\x89.TXT"), 6);
}

// Names no ANSI code page holds, and paths past MAX_PATH, through every
// operation on temporary files.
TEST(FilesWin32Test, WideAndLongPathsThroughEveryOperation) {
  ScopedTempDir dir;
  std::string folder = dir.path + "\\\xe6\x9b\xb4\xe6\x96\xb0 \xce\xa9";
  // Made and removed here: the test folder's own clean-up stops at MAX_PATH.
  std::vector<std::wstring> made;
  auto make_folder = [&](const std::string& path) {
    std::wstring wide;
    if (!Widen(path, &wide) || !CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr))
      return false;
    made.push_back(L"\\\\?\\" + wide);
    return true;
  };
  ASSERT_TRUE(make_folder(folder));
  for (const size_t length : {100, 270, 400}) {
    while (folder.size() < length) {
      const size_t left = length - folder.size();
      folder.append("\\").append(left > 100 ? 100 : left, 'd');
      ASSERT_TRUE(make_folder(folder));
    }
    SCOPED_TRACE(folder.size());
    const std::string path = folder + "\\script\xce\xa9.sql";
    ASSERT_TRUE(CreatedWith(path, "wide"));
    EXPECT_EQ(TempFileSize(path), 4);
    std::string bytes;
    EXPECT_TRUE(ReadTempFile(folder + "\\SCRIPT\xcf\x89.SQL", 100, &bytes));
    EXPECT_EQ(bytes, "wide");
    EXPECT_TRUE(IsSameFile(path, folder + "\\script\xcf\x89.sql"));
    std::string err;
    EXPECT_TRUE(ReplaceFile(folder + "\\out\xce\xa9.exe", "new", 0755, &err)) << err;
    EXPECT_TRUE(ReadWholeFile(folder + "\\out\xce\xa9.exe", &bytes, &err)) << err;
    EXPECT_EQ(bytes, "new");
    EXPECT_TRUE(DeleteTempFile(path));
    EXPECT_EQ(TempFileSize(path), kFileMissing);
    EXPECT_TRUE(DeleteTempFile(folder + "\\out\xce\xa9.exe"));
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    EXPECT_TRUE(RemoveDirectoryW(it->c_str()));
}

// A file that someone holds without sharing its deletion (a scanner, say) is
// deleted once they let go, within the retries.
TEST(FilesWin32Test, DeletionOutlastsABriefSharingViolation) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ASSERT_TRUE(CreatedWith(path, "held"));
  std::wstring wide;
  ASSERT_TRUE(Widen(path, &wide));
  struct Holder {
    HANDLE file;
  } holder{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       0, nullptr)};
  ASSERT_NE(holder.file, INVALID_HANDLE_VALUE);
  Thread letting_go;
  ASSERT_TRUE(StartThread(
      [](void* data) {
        Sleep(150);
        CloseHandle(static_cast<Holder*>(data)->file);
      },
      &holder, &letting_go));
  EXPECT_TRUE(DeleteTempFile(path));
  JoinThread(&letting_go);
  EXPECT_EQ(TempFileSize(path), kFileMissing);
}

// Another run may take over a temporary name while this one still reads the
// file it made there: the name is free at once, and each keeps its own file.
TEST(FilesWin32Test, NameHeldOpenIsTakenOverAtOnce) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  File first;
  ASSERT_TRUE(CreateTempFile(path, &first));
  ASSERT_TRUE(WriteFile(first, "first", 5) && SeekFile(first, 0));
  File reader;
  ASSERT_TRUE(OpenTempFile(path, &reader));

  File second;
  ASSERT_TRUE(CreateTempFile(path, &second));
  ASSERT_TRUE(WriteFile(second, "2nd", 3));
  std::string bytes;
  EXPECT_TRUE(ReadToEnd(first, 100, &bytes));
  EXPECT_EQ(bytes, "first");
  EXPECT_TRUE(ReadToEnd(reader, 100, &bytes));
  EXPECT_EQ(bytes, "first");
  EXPECT_TRUE(CloseFile(&second));
  EXPECT_EQ(ReadTestFile(path), "2nd");

  // And deleted while held: the name is gone, a new file can take it.
  EXPECT_TRUE(DeleteTempFile(path));
  EXPECT_EQ(TempFileSize(path), kFileMissing);
  ASSERT_TRUE(CreatedWith(path, "third"));
  EXPECT_TRUE(CloseFile(&first));
  EXPECT_TRUE(CloseFile(&reader));
  // Nothing is left beside the name once the old handles are closed.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// A name is deleted only while it leads to the file it is asked for; names
// that reach one file find each other by one key, also beyond A to Z.
TEST(FilesWin32Test, DeletionOfAGivenFileChecksWhatTheNameLeadsTo) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  File mine, theirs;
  FileIdentity my_identity, their_identity;
  ASSERT_TRUE(CreateTempFile(path, &mine));
  ASSERT_TRUE(IdentifyFile(mine, &my_identity));
  ASSERT_TRUE(DeleteTempFile(path));  // held open: the identity stays its own
  ASSERT_TRUE(CreatedWith(dir.File("Script.SQL"), "theirs"));
  EXPECT_FALSE(DeleteTempFile(path, &my_identity));
  EXPECT_EQ(ReadTestFile(dir.File("Script.SQL")), "theirs");
  ASSERT_TRUE(OpenTempFile(path, &theirs));
  ASSERT_TRUE(IdentifyFile(theirs, &their_identity));
  EXPECT_TRUE(CloseFile(&theirs));
  EXPECT_FALSE(their_identity == my_identity);
  EXPECT_TRUE(DeleteTempFile(path, &their_identity));
  EXPECT_EQ(TempFileSize(path), kFileMissing);
  EXPECT_TRUE(CloseFile(&mine));

  EXPECT_EQ(FileNameKey("caf\xC3\xA9.txt"), FileNameKey("CAF\xC3\x89.TXT"));
  EXPECT_NE(FileNameKey("a.txt"), FileNameKey("b.txt"));
}

TEST(FilesWin32Test, ReplaceFileWritesAllOrNothing) {
  ScopedTempDir dir;
  const std::string path = dir.File("out.exe");
  ASSERT_TRUE(WriteTestFile(path, "old"));
  std::string err;
  ASSERT_TRUE(ReplaceFile(path, "new", 0755, &err)) << err;
  EXPECT_EQ(ReadTestFile(path), "new");
  EXPECT_FALSE(ReplaceFile(dir.File("missing/out.exe"), "x", 0755, &err));
  EXPECT_NE(err.find("missing/out.exe"), std::string::npos) << err;
  std::string bytes;
  EXPECT_FALSE(ReadWholeFile(dir.File("missing.exe"), &bytes, &err));
  EXPECT_NE(err.find("missing.exe"), std::string::npos) << err;

  // A file already named like the new content's is someone else's: it is
  // neither written nor moved over the target.
  ASSERT_TRUE(WriteTestFile(path + ".new", "left"));
  ASSERT_TRUE(ReplaceFile(path, "newer", 0755, &err)) << err;
  EXPECT_EQ(ReadTestFile(path), "newer");
  EXPECT_EQ(ReadTestFile(path + ".new"), "left");
}

}  // namespace
