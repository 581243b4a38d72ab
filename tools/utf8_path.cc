// Through char8_t, which std::filesystem takes as UTF-8 everywhere.
#include "tools/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text_win32.h"

// The C runtime's own split of the wide command line, as a wide main gets it.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                              int expand_wildcards, int* start_info);
#endif

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0, start_info = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  if (__wgetmainargs(&count, &wide, &env, 0, &start_info) == 0 && wide) {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    return arguments;
  }
#endif
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
