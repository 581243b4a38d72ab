// dbupdate-pack run as a user runs it: what it writes, what --list shows,
// and how it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "payload/packed_executable.h"
#include "payload/payload_trailer.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"

namespace fs = std::filesystem;

namespace {

const std::string kSettings = "[DataBase]\r\nDBName = Sales\r\nUID = sa\r\nPWD = \r\n";

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = dir.File("settings.ini");
    script = dir.File("update.sql");
    out = dir.File("out");
    ASSERT_TRUE(WriteTestFile(settings, kSettings));
    ASSERT_TRUE(WriteTestFile(script, "select 1\ngo\nselect 2\r\nGOTO x\n"));
  }
  ScopedTempDir dir;
  std::string settings, script, out;
};

// The names, methods and contents of the archive at the end of `packed`.
std::vector<std::string> Entries(const std::string& packed) {
  PayloadLocation at;
  const auto* trailer =
      reinterpret_cast<const unsigned char*>(packed.data() + packed.size() - 4);
  if (!LocatePayload(int64_t(packed.size()), trailer, &at)) return {"no payload"};
  std::string_view archive =
      std::string_view(packed).substr(size_t(at.offset), size_t(at.length));
  zip_t* zip = OpenArchiveBytes(archive);
  if (!zip) return {"no archive"};
  std::vector<std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
    std::string content(size_t(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    entries.push_back(std::string(stat.name) + " " +
                      (stat.comp_method == ZIP_CM_DEFLATE ? "deflate " : "other ") +
                      content);
  }
  zip_discard(zip);
  return entries;
}

TEST_F(PackTest, PacksTheToolBesideIt) {
  const std::string tool = ReadTestFile(BuildFolder() + "/dbupdate");
  ASSERT_GT(tool.size(), 4u);
  EXPECT_EQ(tool.substr(tool.size() - 4), std::string(4, '\0'))
      << "the tool as built carries an empty payload";
  fs::create_directory(dir.File("docs"));
  ASSERT_TRUE(WriteTestFile(dir.File("docs/readme.txt"), "read me"));

  ProcessResult packed =
      RunPacker({"--out", out, settings, script, dir.File("docs/readme.txt")});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string result = ReadTestFile(out);
  EXPECT_EQ(result.substr(0, tool.size() - 4), tool.substr(0, tool.size() - 4));
  EXPECT_EQ(Entries(result),
            (std::vector<std::string>{
                "script.ini deflate " + kSettings,
                "script.sql deflate select 1\ngo\nselect 2\r\nGOTO x\n",
                "readme.txt deflate read me"}));
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The separator that is not a plain "go" is warned about, with its line.
  EXPECT_NE(packed.err.find("warning: " + script + ": line 4: \"GOTO x\""),
            std::string::npos)
      << packed.err;
}

TEST_F(PackTest, RepackingReplacesThePayload) {
  const std::string probe = BuildFolder() + "/payload_probe";
  const std::string first = dir.File("first");
  ASSERT_EQ(RunPacker({"--out", first, "--base", probe, settings, script}).exit_code, 0);
  ASSERT_TRUE(WriteTestFile(settings, "[DataBase]\nDBName = Second\nUID = u\n"));
  ProcessResult again = RunPacker({"--out", out, "--base", first, settings, script});
  ASSERT_EQ(again.exit_code, 0) << again.err;

  const std::string probe_bytes = ReadTestFile(probe);
  const std::string result = ReadTestFile(out);
  EXPECT_EQ(result.substr(0, probe_bytes.size() - 4),
            probe_bytes.substr(0, probe_bytes.size() - 4));
  EXPECT_EQ(Entries(result).size(), 2u);
  fs::create_directory(dir.File("tmp"));
  ProbeState state = RunProbe(out, dir.File("tmp"));
  ASSERT_TRUE(state.ran);
  EXPECT_EQ(state.DbName, "Second");
}

TEST_F(PackTest, ListShowsEntriesAndBatches) {
  ASSERT_TRUE(WriteTestFile(script, "select 1\ngo   \ngo\n\ngo\nselect 2\r\nGOTO x\n"));
  ASSERT_EQ(RunPacker({"--out", out, settings, script}).exit_code, 0);
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::string listing = listed.out.substr(listed.out.find('\n') + 1);
  EXPECT_EQ(listing,
            "  script.ini                       46 bytes  deflate  checksum ok\n"
            "  script.sql                       39 bytes  deflate  checksum ok\n"
            "script \"script.sql\": 39 bytes up to any NUL, 5 batches\n"
            "  batch 1  line 1: select 1\n"
            "  batch 2  line 2: (spaces only, not run)\n"
            "  batch 3  line 3: (blanks and line breaks only)\n"
            "  batch 4  line 6: select 2\n"
            "  batch 5  line 7: TO x\n");
  EXPECT_EQ(listed.out.substr(0, out.size() + 13), out + ": payload of ");
}

TEST_F(PackTest, ListFlagsADamagedEntry) {
  std::string archive, err;
  ASSERT_TRUE(MakeArchive({{"script.sql", "select 1", false, false},
                           {"data.txt", "0123456789", false, false}},
                          &archive, &err));
  archive.replace(archive.find("0123456789"), 10, "0123456780");
  ASSERT_TRUE(WritePackedExecutable(out, BuildFolder() + "/dbupdate", archive));
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("  script.sql                        8 bytes  stored   checksum ok\n"),
            std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  data.txt                         10 bytes  stored   DAMAGED"),
            std::string::npos) << listed.out;
}

TEST_F(PackTest, ListWithoutPayloadFails) {
  ASSERT_TRUE(WriteTestFile(dir.File("junk"), "not a zip" + PayloadTrailer(9)));
  for (const std::string& file : {BuildFolder() + "/dbupdate", dir.File("junk"),
                                  dir.File("missing")}) {
    SCOPED_TRACE(file);
    ProcessResult listed = RunPacker({"--list", file});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_NE(listed.err.find(file), std::string::npos) << listed.err;
  }
}

TEST_F(PackTest, FailsClearlyAndWritesNothing) {
  const std::string probe = BuildFolder() + "/payload_probe";
  const std::string base = dir.File("base");
  fs::copy_file(probe, base);
  fs::create_symlink(base, dir.File("base-link"));
  fs::create_directory(dir.File("sub"));
  ASSERT_TRUE(WriteTestFile(dir.File("sub/Script.SQL"), "x"));
  const struct {
    std::vector<std::string> args;
    const char* message;
    int exit_code;
  } kCases[] = {
      {{"--out", out, "--base", base, dir.File("missing.ini"), script},
       "cannot read SETTINGS", 1},
      {{"--out", out, "--base", base, settings, dir.File("sub")},
       "cannot read SCRIPT", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("nope")},
       "cannot read EXTRA", 1},
      {{"--out", out, "--base", dir.File("nobase"), settings, script},
       "cannot read base executable", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("sub/Script.SQL")},
       "clashes with \"script.sql\"", 1},
      {{"--out", base, "--base", base, settings, script}, "refusing to overwrite", 1},
      {{"--out", dir.File("base-link"), "--base", base, settings, script},
       "refusing to overwrite", 1},
      {{"--out", out, settings}, "SETTINGS and SCRIPT are needed", 2},
      {{settings, script}, "--out or --list is needed", 2},
      {{"--out", out, "--bogus", settings, script}, "unknown option --bogus", 2},
  };
  const std::string base_bytes = ReadTestFile(base);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    ProcessResult packed = RunPacker(c.args);
    EXPECT_EQ(packed.exit_code, c.exit_code);
    EXPECT_NE(packed.err.find(c.message), std::string::npos) << packed.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ReadTestFile(base), base_bytes);
  }
}

}  // namespace
