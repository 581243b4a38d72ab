// The floor the payload path is measured against: a bare libzip loop that
// writes every entry of an archive into a folder, in 64 KiB pieces.
// Usage: bench_libzip_extract ARCHIVE FOLDER
#include <zip.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int error = 0;
  zip_t* archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) return 1;
  static char buffer[64 << 10];
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry) return 1;
    std::string path = std::string(argv[2]) + "/" + zip_get_name(archive, i, 0);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    zip_int64_t got;
    while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0)
      std::fwrite(buffer, 1, size_t(got), out);
    std::fclose(out);
    zip_fclose(entry);
    if (got < 0) return 1;
  }
  zip_discard(archive);
  return 0;
}
