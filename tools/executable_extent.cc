// The headers are read field by field at their documented offsets, in the
// byte order the file declares, and every table is checked against the
// file's length before it is walked; a damaged base is refused, not guessed.
#include "tools/executable_extent.h"

#include <algorithm>

namespace {

struct Reader {
  std::string_view file;
  bool big_endian = false;
};

// The unsigned number of `size` bytes at `offset`; false when it lies past
// the end.
bool ReadNumber(const Reader& in, uint64_t offset, int size, uint64_t* value) {
  if (offset > in.file.size() || in.file.size() - offset < uint64_t(size))
    return false;
  uint64_t number = 0;
  for (int i = 0; i < size; ++i) {
    const int at = in.big_endian ? i : size - 1 - i;
    number = number << 8 | uint8_t(in.file[size_t(offset) + size_t(at)]);
  }
  *value = number;
  return true;
}

// Extends `extent` to the end of `count` bytes at `offset`; false when they
// reach past the end of the file.
bool Cover(const Reader& in, uint64_t offset, uint64_t count, uint64_t* extent) {
  if (offset > in.file.size() || in.file.size() - offset < count) return false;
  *extent = std::max(*extent, offset + count);
  return true;
}

// Extends `extent` over a table of `count` entries of `entry_size` bytes.
bool CoverTable(const Reader& in, uint64_t offset, uint64_t count,
                uint64_t entry_size, uint64_t* extent) {
  if (count == 0) return true;
  if (entry_size != 0 && count > (in.file.size() / entry_size)) return false;
  return Cover(in, offset, count * entry_size, extent);
}

// Field offsets of the ELF header and its table entries, by class.
struct ElfLayout {
  int word;  // size of an address or offset
  uint64_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum;
  uint64_t sh_type, sh_offset, sh_size, sh_info, sh_entry_min;
  uint64_t p_offset, p_filesz, ph_entry_min;
};

constexpr ElfLayout kElf32 = {
    .word = 4, .phoff = 0x1C, .shoff = 0x20, .ehsize = 0x28, .phentsize = 0x2A,
    .phnum = 0x2C, .shentsize = 0x2E, .shnum = 0x30,
    .sh_type = 0x04, .sh_offset = 0x10, .sh_size = 0x14, .sh_info = 0x1C,
    .sh_entry_min = 0x28, .p_offset = 0x04, .p_filesz = 0x10, .ph_entry_min = 0x20};
constexpr ElfLayout kElf64 = {
    .word = 8, .phoff = 0x20, .shoff = 0x28, .ehsize = 0x34, .phentsize = 0x36,
    .phnum = 0x38, .shentsize = 0x3A, .shnum = 0x3C,
    .sh_type = 0x04, .sh_offset = 0x18, .sh_size = 0x20, .sh_info = 0x2C,
    .sh_entry_min = 0x40, .p_offset = 0x08, .p_filesz = 0x20, .ph_entry_min = 0x38};

constexpr uint64_t kSectionNull = 0;
constexpr uint64_t kSectionNoBits = 8;
constexpr uint64_t kManyProgramHeaders = 0xFFFF;

bool ElfExtent(const Reader& in, const ElfLayout& l, uint64_t* extent) {
  uint64_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum;
  if (!ReadNumber(in, l.phoff, l.word, &phoff) ||
      !ReadNumber(in, l.shoff, l.word, &shoff) ||
      !ReadNumber(in, l.ehsize, 2, &ehsize) ||
      !ReadNumber(in, l.phentsize, 2, &phentsize) ||
      !ReadNumber(in, l.phnum, 2, &phnum) ||
      !ReadNumber(in, l.shentsize, 2, &shentsize) ||
      !ReadNumber(in, l.shnum, 2, &shnum) || !Cover(in, 0, ehsize, extent))
    return false;
  if (shoff != 0) {
    // Very large counts are kept in the first section header.
    if (shentsize < l.sh_entry_min) return false;
    if (shnum == 0 && !ReadNumber(in, shoff + l.sh_size, l.word, &shnum))
      return false;
    if (phnum == kManyProgramHeaders &&
        !ReadNumber(in, shoff + l.sh_info, 4, &phnum))
      return false;
    if (!CoverTable(in, shoff, shnum, shentsize, extent)) return false;
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t header = shoff + i * shentsize;
      uint64_t type, offset, size;
      if (!ReadNumber(in, header + l.sh_type, 4, &type) ||
          !ReadNumber(in, header + l.sh_offset, l.word, &offset) ||
          !ReadNumber(in, header + l.sh_size, l.word, &size))
        return false;
      if (type == kSectionNull || type == kSectionNoBits) continue;
      if (!Cover(in, offset, size, extent)) return false;
    }
  }
  if (phnum != 0 && phentsize < l.ph_entry_min) return false;
  if (!CoverTable(in, phoff, phnum, phentsize, extent)) return false;
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t header = phoff + i * phentsize;
    uint64_t offset, size;
    if (!ReadNumber(in, header + l.p_offset, l.word, &offset) ||
        !ReadNumber(in, header + l.p_filesz, l.word, &size) ||
        !Cover(in, offset, size, extent))
      return false;
  }
  return true;
}

constexpr uint64_t kPeSignatureAt = 0x3C;
constexpr uint64_t kCoffSymbolBytes = 18;
constexpr uint64_t kSectionHeaderBytes = 40;
constexpr uint64_t kCertificateDirectory = 4;

bool PeExtent(const Reader& in, uint64_t* extent) {
  uint64_t pe, sections, symbols_at, symbols, optional_size, magic;
  if (!ReadNumber(in, kPeSignatureAt, 4, &pe) || !Cover(in, pe, 4, extent) ||
      in.file.substr(size_t(pe), 4) != std::string_view("PE\0\0", 4))
    return false;
  const uint64_t coff = pe + 4, optional = coff + 20;
  if (!ReadNumber(in, coff + 2, 2, &sections) ||
      !ReadNumber(in, coff + 8, 4, &symbols_at) ||
      !ReadNumber(in, coff + 12, 4, &symbols) ||
      !ReadNumber(in, coff + 16, 2, &optional_size) ||
      !ReadNumber(in, optional, 2, &magic) ||
      !Cover(in, optional, optional_size, extent))
    return false;
  const bool pe32_plus = magic == 0x20B;
  if (!pe32_plus && magic != 0x10B) return false;
  uint64_t headers_size, directories;
  const uint64_t directory_count_at = optional + (pe32_plus ? 108 : 92);
  if (!ReadNumber(in, optional + 60, 4, &headers_size) ||
      !Cover(in, 0, headers_size, extent) ||
      !ReadNumber(in, directory_count_at, 4, &directories))
    return false;
  // The certificate table's address is a file offset, not a memory address.
  const uint64_t certificate = directory_count_at + 4 + 8 * kCertificateDirectory;
  if (directories > kCertificateDirectory &&
      certificate + 8 <= optional + optional_size) {
    uint64_t offset, size;
    if (!ReadNumber(in, certificate, 4, &offset) ||
        !ReadNumber(in, certificate + 4, 4, &size) ||
        (size != 0 && !Cover(in, offset, size, extent)))
      return false;
  }
  const uint64_t table = optional + optional_size;
  if (!CoverTable(in, table, sections, kSectionHeaderBytes, extent)) return false;
  for (uint64_t i = 0; i < sections; ++i) {
    uint64_t size, offset;
    const uint64_t header = table + i * kSectionHeaderBytes;
    if (!ReadNumber(in, header + 16, 4, &size) ||
        !ReadNumber(in, header + 20, 4, &offset) ||
        (size != 0 && !Cover(in, offset, size, extent)))
      return false;
  }
  // A COFF symbol table is followed by its string table, which begins with
  // its own length.
  if (symbols_at != 0) {
    uint64_t strings_at = symbols_at + symbols * kCoffSymbolBytes, strings;
    if (!CoverTable(in, symbols_at, symbols, kCoffSymbolBytes, extent) ||
        !ReadNumber(in, strings_at, 4, &strings) ||
        !Cover(in, strings_at, std::max<uint64_t>(strings, 4), extent))
      return false;
  }
  return true;
}

}  // namespace

bool ExecutableExtent(std::string_view file, int64_t* extent, std::string* err) {
  Reader in{file, false};
  uint64_t end = 0;
  bool known = true, whole = false;
  if (file.starts_with("\x7F" "ELF") && file.size() > 6 &&
      (file[4] == 1 || file[4] == 2) && (file[5] == 1 || file[5] == 2)) {
    in.big_endian = file[5] == 2;
    whole = ElfExtent(in, file[4] == 1 ? kElf32 : kElf64, &end);
  } else if (file.starts_with("MZ")) {
    whole = PeExtent(in, &end);
  } else {
    known = false;
  }
  if (!known) {
    *err = "is no ELF or PE executable";
  } else if (!whole) {
    *err = "is damaged or cut short: its headers describe more than the file holds";
  } else {
    *extent = int64_t(end);
    return true;
  }
  return false;
}
