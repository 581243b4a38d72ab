// The trailing length of a payload as one table: where the archive is found,
// and every length that means there is none.
#include "payload/payload_trailer.h"

#include <gtest/gtest.h>

namespace {

struct TrailerCase {
  const char* name;
  int64_t file_size;
  std::string trailer;
  bool found;
  int64_t offset;
  int32_t length;
};

const TrailerCase kTrailerCases[] = {
    {"a payload of 330 bytes behind 270,336", 270336 + 330 + 4,
     std::string("\x4a\x01\0\0", 4), true, 270336, 330},
    {"the empty payload of the built tool", 1000, std::string(4, '\0'), true,
     996, 0},
    {"an archive filling the whole file", 14, std::string("\x0a\0\0\0", 4),
     true, 0, 10},
    {"one byte longer than the file holds", 14, std::string("\x0b\0\0\0", 4),
     false, 0, 0},
    {"a negative length", 1000, std::string("\xff\xff\xff\xff", 4), false, 0, 0},
    {"the largest length, in a smaller file", 1000,
     std::string("\xff\xff\xff\x7f", 4), false, 0, 0},
    {"a file shorter than the trailer", 3, std::string(4, '\0'), false, 0, 0},
};

TEST(PayloadTrailerTest, LocatesTheArchiveOrNone) {
  for (const TrailerCase& c : kTrailerCases) {
    SCOPED_TRACE(c.name);
    PayloadLocation location;
    bool found = LocatePayload(
        c.file_size, reinterpret_cast<const unsigned char*>(c.trailer.data()),
        &location);
    ASSERT_EQ(found, c.found);
    if (!found) continue;
    EXPECT_EQ(location.offset, c.offset);
    EXPECT_EQ(location.length, c.length);
    // The trailer written for that length is the one read.
    EXPECT_EQ(PayloadTrailer(c.length), c.trailer);
  }
}

}  // namespace
