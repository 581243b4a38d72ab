// Scoped test folders and whole-file helpers.
#include "tests/support/scoped_temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

ScopedTempDir::ScopedTempDir() {
  // A new folder under a random name, ours alone; the same on every system.
  std::error_code ignored;
  const auto temp = std::filesystem::temp_directory_path(ignored);
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Up to 100 random names are tried. create_directory returns false for a name that exists, so a
  // clash just tries again. If every attempt fails, path stays empty and the destructor does
  // nothing.
  for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
    const auto candidate = temp / ("dbupdate-test-" + std::to_string(random()));
    if (!std::filesystem::create_directory(candidate, ignored)) continue;
    // Replaces the mode with read, write and search for the owner alone.
    std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                 ignored);
    path = candidate.string();
  }
}

ScopedTempDir::~ScopedTempDir() {
  if (path.empty()) return;
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored))
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  // Errors are ignored throughout, so the destructor never throws. Symlinked folders were skipped
  // above, so nothing outside the folder had its mode changed.
  std::filesystem::remove_all(path, ignored);
}

std::string ScopedTempDir::File(const std::string& name) const {
  return path + "/" + name;
}

// trunc drops any old content. The stream state after the write is returned, so a failure to open
// or to write gives false.
bool WriteTestFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

std::string ReadTestFile(const std::string& path) {
  // A file that cannot be opened yields nothing to copy, so the result is "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
