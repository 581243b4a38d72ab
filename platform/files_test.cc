// The file layer: the temporary folder, names matched without regard to
// letter case, and the guards against what others plant in a shared folder.
#include "platform/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets TMPDIR for one test and puts the old value back.
struct ScopedTmpdir {
  explicit ScopedTmpdir(const char* value) {
    if (const char* old = getenv("TMPDIR")) saved = old, had = true;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~ScopedTmpdir() {
    if (had)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::string saved;
  bool had = false;
};

TEST(FilesTest, TempDirIsCanonicalWithTrailingSlash) {
  ScopedTempDir dir;
  fs::create_directory(dir.File("real"));
  fs::create_directory_symlink(dir.File("real"), dir.File("link"));
  ASSERT_TRUE(WriteTestFile(dir.File("file"), "x"));
  const std::string real = fs::canonical(dir.File("real")).string() + "/";
  const std::string link = dir.File("link"), messy = dir.File("real") + "//./",
                    missing = dir.File("missing"), file = dir.File("file"),
                    too_long = dir.File(std::string(300, 'a'));
  const struct {
    const char* tmpdir;  // null: unset
    std::string expected;
  } kCases[] = {
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {link.c_str(), real},
      {messy.c_str(), real},
      {missing.c_str(), ""},
      {file.c_str(), ""},
      {too_long.c_str(), ""},
      {"/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    ScopedTmpdir tmpdir(c.tmpdir);
    std::string temp_dir = "unchanged", err;
    EXPECT_EQ(TempDir(&temp_dir, &err), !c.expected.empty());
    if (c.expected.empty()) {
      EXPECT_EQ(err.find(c.tmpdir), 0u) << err;  // names the folder
    } else {
      EXPECT_EQ(temp_dir, c.expected);
    }
  }
}

TEST(FilesTest, SizeOfMissingFolderAndFile) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.File("a"), "12345"));
  fs::create_directory(dir.File("d"));
  EXPECT_EQ(TempFileSize(dir.File("a")), 5);
  EXPECT_EQ(TempFileSize(dir.File("missing")), kFileMissing);
  EXPECT_EQ(TempFileSize(dir.File("missing/a")), kFileMissing);
  EXPECT_EQ(TempFileSize(dir.File("d")), kFileIsFolder);
}

// Alike with one listing of the folder kept for many names, as extraction
// does, and with a listing for each name.
TEST(FilesTest, NamesMatchWithoutRegardToLetterCase) {
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "one kept listing" : "a listing for each name");
    ScopedTempDir dir;
    fs::create_directory(dir.File("Sub"));
    ASSERT_TRUE(WriteTestFile(dir.File("Sub/Script.SQL"), "mixed"));
    ASSERT_TRUE(WriteTestFile(dir.File("Sub/SCRIPT.sql"), "upper"));
    if (kept) BeginTempNameListing();
    std::string bytes;
    // The first match in byte order, when the name itself is missing.
    ASSERT_TRUE(ReadTempFile(dir.File("sub/script.sql"), 100, &bytes));
    EXPECT_EQ(bytes, "upper");
    // The name itself, when it exists.
    ASSERT_TRUE(ReadTempFile(dir.File("Sub/Script.SQL"), 100, &bytes));
    EXPECT_EQ(bytes, "mixed");

    File file;
    ASSERT_TRUE(CreateTempFile(dir.File("SUB/script.SQL"), &file));
    EXPECT_TRUE(WriteFile(file, "new", 3));
    EXPECT_TRUE(CloseFile(&file));
    EXPECT_EQ(ReadTestFile(dir.File("Sub/SCRIPT.sql")), "new");
    EXPECT_TRUE(DeleteTempFile(dir.File("sub/script.sql")));
    EXPECT_TRUE(DeleteTempFile(dir.File("sub/script.sql")));
    EXPECT_FALSE(DeleteTempFile(dir.File("sub/script.sql")));
    EXPECT_TRUE(fs::is_empty(dir.File("Sub")));
    // A name this process created is found in other letter case.
    ASSERT_TRUE(CreateTempFile(dir.File("Sub/Made.txt"), &file));
    EXPECT_TRUE(CloseFile(&file));
    EXPECT_TRUE(DeleteTempFile(dir.File("sub/MADE.TXT")));
    EXPECT_TRUE(fs::is_empty(dir.File("Sub")));
    if (kept) EndTempNameListing();
  }
}

// A name is deleted only while it leads to the file it is asked for: a file
// put in its place meanwhile is left as it is.
TEST(FilesTest, DeletionOfAGivenFileChecksWhatTheNameLeadsTo) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  File mine;
  FileIdentity identity;
  ASSERT_TRUE(CreateTempFile(path, &mine));
  ASSERT_TRUE(IdentifyFile(mine, &identity));
  // Held open, so that no new file can take over its identity.
  ASSERT_TRUE(DeleteTempFile(path));
  ASSERT_TRUE(WriteTestFile(dir.File("Script.SQL"), "theirs"));
  EXPECT_FALSE(DeleteTempFile(path, &identity));
  EXPECT_EQ(ReadTestFile(dir.File("Script.SQL")), "theirs");
  CloseFile(&mine);

  File theirs;
  FileIdentity their_identity;
  ASSERT_TRUE(OpenTempFile(path, &theirs));
  ASSERT_TRUE(IdentifyFile(theirs, &their_identity));
  CloseFile(&theirs);
  EXPECT_FALSE(their_identity == identity);
  EXPECT_TRUE(DeleteTempFile(path, &their_identity));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(FilesTest, CreatedFilesAreTheOwnersAlone) {
  ScopedTempDir dir;
  mode_t old_mask = umask(0);
  File file;
  ASSERT_TRUE(CreateTempFile(dir.File("new"), &file));
  umask(old_mask);
  CloseFile(&file);
  struct stat info;
  ASSERT_EQ(stat(dir.File("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(FilesTest, CreationReplacesOurFileWithANewOne) {
  ScopedTempDir dir;
  const std::string path = dir.File("tmp.pak");
  ASSERT_TRUE(WriteTestFile(path, "old content"));
  chmod(path.c_str(), 0644);
  File reader;
  ASSERT_TRUE(OpenTempFile(path, &reader));

  File file;
  ASSERT_TRUE(CreateTempFile(path, &file));
  EXPECT_TRUE(WriteFile(file, "new", 3));
  ASSERT_TRUE(SeekFile(file, 0));
  std::string bytes;
  EXPECT_TRUE(ReadToEnd(file, 100, &bytes));  // open for reading too
  EXPECT_EQ(bytes, "new");
  CloseFile(&file);
  // Whoever held the old file open does not see what was written.
  EXPECT_TRUE(ReadToEnd(reader, 100, &bytes));
  EXPECT_EQ(bytes, "old content");
  CloseFile(&reader);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Runs sharing the folder free and take the same name at the same instant:
// each creation still gets a file of its own.
TEST(FilesTest, CreationRacingOthersForTheSameNameSucceeds) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> racers;
    for (int racer = 0; racer < 4; ++racer)
      racers.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          File file;
          if (!CreateTempFile(path, &file)) ++failures;
          CloseFile(&file);
        }
      });
  }
  EXPECT_EQ(failures, 0);
}

TEST(FilesTest, ReadOnlyFileIsNeitherReplacedNorDeleted) {
  ScopedTempDir dir;
  const std::string path = dir.File("script.sql");
  ASSERT_TRUE(WriteTestFile(path, "kept"));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  File file;
  EXPECT_FALSE(CreateTempFile(path, &file));
  EXPECT_FALSE(DeleteTempFile(path));
  EXPECT_EQ(ReadTestFile(path), "kept");
}

TEST(FilesTest, ReadToEndStopsAtItsLimit) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.File("a"), "12345"));
  std::string bytes;
  EXPECT_TRUE(ReadTempFile(dir.File("a"), 5, &bytes));
  EXPECT_FALSE(ReadTempFile(dir.File("a"), 4, &bytes));
}

// What another user may plant in a shared temporary folder is never followed,
// read, written, truncated or deleted.
TEST(FilesTest, PlantedNamesAreLeftAlone) {
  ScopedTempDir dir;
  const std::string victim = dir.File("victim");
  fs::create_directory(dir.File("tmp"));
  fs::create_directory(dir.File("elsewhere"));
  const struct {
    const char* name;
    const char* path;  // below dir/tmp
    bool (*plant)(const std::string& at, const std::string& victim);
    int64_t size;
  } kCases[] = {
      {"symbolic link to a file", "script.sql",
       [](const std::string& at, const std::string& to) {
         return symlink(to.c_str(), at.c_str()) == 0;
       },
       kFileNotOurs},
      {"dangling symbolic link", "tmp.pak",
       [](const std::string& at, const std::string& to) {
         return symlink((to + ".missing").c_str(), at.c_str()) == 0;
       },
       kFileNotOurs},
      {"named pipe", "script.ini",
       [](const std::string& at, const std::string&) {
         return mkfifo(at.c_str(), 0600) == 0;
       },
       kFileNotOurs},
      {"another user's file", "script.sql",
       [](const std::string& at, const std::string&) {
         return WriteTestFile(at, "theirs") && chown(at.c_str(), 65534, 65534) == 0;
       },
       kFileNotOurs},
      {"hard link to a file elsewhere", "script.sql",
       [](const std::string& at, const std::string& to) {
         return link(to.c_str(), at.c_str()) == 0;
       },
       kFileNotOurs},
      {"symbolic link to a folder on the way", "sub/victim",
       [](const std::string& at, const std::string& to) {
         return symlink(fs::path(to).parent_path().c_str(),
                        fs::path(at).parent_path().c_str()) == 0;
       },
       kFileMissing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("tmp/") + c.path;
    ASSERT_TRUE(WriteTestFile(victim, "precious"));
    if (!c.plant(path, victim)) {
      ADD_FAILURE() << "cannot plant (needs root for chown)";
      continue;
    }
    EXPECT_EQ(TempFileSize(path), c.size);
    File file;
    EXPECT_FALSE(OpenTempFile(path, &file));
    EXPECT_FALSE(CreateTempFile(path, &file));
    EXPECT_FALSE(DeleteTempFile(path));
    EXPECT_EQ(ReadTestFile(victim), "precious");
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    fs::remove_all(dir.File("tmp"));
    fs::create_directory(dir.File("tmp"));
  }
}

TEST(FilesTest, ReplaceFileSetsTheMode) {
  ScopedTempDir dir;
  const std::string path = dir.File("out");
  ASSERT_TRUE(WriteTestFile(path, "old"));
  std::string err;
  ASSERT_TRUE(ReplaceFile(path, "new", 0755, &err)) << err;
  EXPECT_EQ(ReadTestFile(path), "new");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_FALSE(ReplaceFile(dir.File("missing/out"), "x", 0755, &err));
  EXPECT_NE(err.find("missing/out"), std::string::npos) << err;
}

}  // namespace
