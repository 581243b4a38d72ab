// The packer's paths are UTF-8 text on every system; std::filesystem reads a
// char string in the ANSI code page on Windows, so paths cross over here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

/// The program's arguments after its own name, in UTF-8: on Windows read
/// from the wide command line, which holds every name as it was typed;
/// elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);
