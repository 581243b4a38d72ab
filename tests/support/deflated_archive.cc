// zlib makes deflate streams of gigabytes in moments, where libzip would take
// minutes; the headers are written here, as the format lays them out.
#include "tests/support/deflated_archive.h"

#include <zlib.h>

namespace {

// Appends the low `count` bytes of `value`, least significant first: 0x0201 with count 2 gives the
// bytes 0x01 then 0x02, and any higher bytes are dropped.
void PutLittleEndian(std::string* bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) *bytes += char(value >> (8 * i));
}

// The local header and its central copy share the middle fields; the central one adds the made-by
// version before them and, after them, zeroed comment length, disk and attributes plus the local
// header's offset. The stated size comes from `entry.size`, not from the data.
std::string Header(const DeflatedEntry& entry, bool central, uint32_t offset) {
  std::string h;
  PutLittleEndian(&h, central ? 0x02014B50 : 0x04034B50, 4);
  if (central) PutLittleEndian(&h, 20, 2);  // made by
  PutLittleEndian(&h, 20, 2);               // needed
  PutLittleEndian(&h, 0, 2);                // flags
  PutLittleEndian(&h, 8, 2);                // deflate
  PutLittleEndian(&h, 0, 4);                // time and date
  PutLittleEndian(&h, entry.crc, 4);
  PutLittleEndian(&h, uint32_t(entry.deflated.size()), 4);
  PutLittleEndian(&h, entry.size, 4);
  PutLittleEndian(&h, uint32_t(entry.name.size()), 2);
  PutLittleEndian(&h, 0, 2);  // extra field
  if (central) {
    h += std::string(10, '\0');  // comment, disk, attributes
    PutLittleEndian(&h, offset, 4);
  }
  return h + entry.name;
}

// Raw deflate (negative window bits, so no zlib wrapper) at level 9 in a single call, into a
// buffer sized from deflateBound with slack, then trimmed to what was written.
std::string Deflate(std::string_view data, int flush) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Each entry's central offset is the archive's length before its local header: a first entry named
// a with 10 deflated bytes takes 30 + 1 + 10, so the second sits at 41.
std::string ArchiveOfDeflatedEntries(const std::vector<DeflatedEntry>& entries) {
  std::string archive, central;
  for (const DeflatedEntry& entry : entries) {
    central += Header(entry, true, uint32_t(archive.size()));
    archive += Header(entry, false, 0) + entry.deflated;
  }
  const uint32_t central_at = uint32_t(archive.size());
  archive += central;
  PutLittleEndian(&archive, 0x06054B50, 4);
  PutLittleEndian(&archive, 0, 4);  // disks
  PutLittleEndian(&archive, uint32_t(entries.size()), 2);
  PutLittleEndian(&archive, uint32_t(entries.size()), 2);
  PutLittleEndian(&archive, uint32_t(central.size()), 4);
  PutLittleEndian(&archive, central_at, 4);
  PutLittleEndian(&archive, 0, 2);  // comment
  return archive;
}

std::string RawDeflate(std::string_view data) { return Deflate(data, Z_FINISH); }

uint32_t Crc(std::string_view data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                        uInt(data.size())));
}

DeflatedEntry DeflatedSpaces(const std::string& name, uint32_t mebibytes) {
  const std::string block(1 << 20, ' ');
  // Made by a fresh stream, the copy refers to nothing before it; the full flush ends it on a byte
  // boundary without a final block, so copies can be joined as they are.
  const std::string once = Deflate(block, Z_FULL_FLUSH);
  const uLong block_crc = Crc(block);
  uLong total_crc = crc32(0, nullptr, 0);
  DeflatedEntry entry{name, "", 0, mebibytes << 20};
  for (uint32_t i = 0; i < mebibytes; ++i) {
    entry.deflated += once;
    // The whole entry's CRC is combined from the one block's CRC rather than computed over
    // gigabytes; each step appends one more MiB (1048576 bytes).
    total_crc = crc32_combine(total_crc, block_crc, z_off_t(block.size()));
  }
  entry.crc = uint32_t(total_crc);
  // The empty final block that closes the joined stream.
  entry.deflated += std::string("\x03\x00", 2);
  return entry;
}
