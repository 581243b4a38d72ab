// Where executables end: a real ELF file as built and stripped, and PE files
// made by hand with each kind of table that can lie past the sections.
#include "tools/executable_extent.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/packed_executable.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

void Put(std::string* file, size_t at, uint64_t value, int bytes) {
  if (file->size() < at + size_t(bytes)) file->resize(at + size_t(bytes), '\0');
  for (int i = 0; i < bytes; ++i) (*file)[at + size_t(i)] = char(value >> (8 * i));
}

// A PE32+ file with one section of 0x200 bytes at 0x200; a certificate
// table and a COFF symbol table (with a string table of `strings` bytes) are
// added when their offsets are not 0.
std::string MakePe(uint32_t certificate_at, uint32_t symbols_at, uint32_t strings) {
  std::string pe = "MZ";
  Put(&pe, 0x3C, 0x40, 4);
  pe.resize(0x40);
  pe += std::string("PE\0\0", 4);
  const size_t coff = 0x44, optional = coff + 20;
  Put(&pe, coff, 0x8664, 2);                // machine
  Put(&pe, coff + 2, 1, 2);                 // sections
  Put(&pe, coff + 8, symbols_at, 4);
  Put(&pe, coff + 12, symbols_at ? 2 : 0, 4);  // symbols of 18 bytes
  Put(&pe, coff + 16, 240, 2);              // optional header size
  Put(&pe, optional, 0x20B, 2);             // PE32+
  Put(&pe, optional + 60, 0x200, 4);        // size of headers
  Put(&pe, optional + 108, 16, 4);          // data directories
  Put(&pe, optional + 112 + 4 * 8, certificate_at, 4);
  Put(&pe, optional + 112 + 4 * 8 + 4, certificate_at ? 0x20 : 0, 4);
  const size_t section = optional + 240;
  Put(&pe, section + 16, 0x200, 4);         // raw size
  Put(&pe, section + 20, 0x200, 4);         // raw offset
  pe.resize(0x400, 'S');
  if (certificate_at) pe.resize(certificate_at + 0x20, 'C');
  if (symbols_at) {
    pe.resize(symbols_at + 36, 'Y');
    Put(&pe, symbols_at + 36, strings, 4);
    pe.resize(symbols_at + 36 + std::max<uint32_t>(strings, 4), 'T');
  }
  return pe;
}

TEST(ExecutableExtentTest, EndsWhereTheFormatSays) {
  ScopedTempDir dir;
  const std::string probe = ReadTestFile(BuildFolder() + "/payload_probe");
  ASSERT_TRUE(StripExecutable(BuildFolder() + "/payload_probe", dir.File("stripped")));
  const std::string stripped = ReadTestFile(dir.File("stripped"));
  ASSERT_GT(stripped.size(), 0u);
  const std::string pe = MakePe(0, 0, 0);
  const struct {
    const char* name;
    std::string file;
    int64_t extent;  // -1: refused
  } kCases[] = {
      // As built, with an empty payload: its four zero bytes lie past it.
      {"ELF as built", probe, int64_t(probe.size()) - 4},
      // Stripped, it usually ends in zero bytes of its own.
      {"ELF stripped", stripped, int64_t(stripped.size())},
      {"ELF stripped with a payload", stripped + "PK" + std::string(4, '\0'),
       int64_t(stripped.size())},
      {"ELF cut short", stripped.substr(0, stripped.size() - 1), -1},
      {"ELF header only", stripped.substr(0, 64), -1},
      {"PE", pe, 0x400},
      {"PE with trailing bytes", pe + "payload", 0x400},
      {"PE with a certificate table", MakePe(0x400, 0, 0), 0x420},
      {"PE with symbols", MakePe(0, 0x400, 10), 0x400 + 36 + 10},
      {"PE with symbols and no strings", MakePe(0, 0x400, 0) + "xxxx",
       0x400 + 36 + 4},
      {"PE cut short", pe.substr(0, 0x3FF), -1},
      {"PE certificate past the end", MakePe(0x400, 0, 0).substr(0, 0x41F), -1},
      {"MZ alone", "MZ" + std::string(100, '\0'), -1},
      {"a script", "#!/bin/sh\necho hello\n", -1},
      {"empty", "", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int64_t extent = -1;
    std::string err;
    const bool known = ExecutableExtent(c.file, &extent, &err);
    EXPECT_EQ(known, c.extent >= 0) << err;
    if (known) {
      EXPECT_EQ(extent, c.extent);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

}  // namespace
