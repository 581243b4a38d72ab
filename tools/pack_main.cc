// dbupdate-pack: attaches a payload (settings and script) to a copy of the
// update tool, or lists the payload of a packed executable.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/pack_commands.h"
#include "tools/utf8_path.h"

namespace {

const char kUsage[] =
    "usage: dbupdate-pack --out FILE [--base EXE] SETTINGS SCRIPT [EXTRA...]\n"
    "       dbupdate-pack --list FILE\n"
    "\n"
    "Writes FILE: a copy of EXE (default: the dbupdate beside this program),\n"
    "without any payload it carries, followed by a new payload holding\n"
    "SETTINGS as \"script.ini\", SCRIPT as \"script.sql\" and each EXTRA by\n"
    "its base name. --list prints the payload of FILE and the batches its\n"
    "script will be cut into.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "dbupdate-pack: %s\n", message.c_str());
  return 1;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "dbupdate-pack: %s\n%s", problem, kUsage);
  return 2;
}

std::string ToolBesideThisProgram() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::canonical(PathFromUtf8(ProgramFileName()), error);
  // With this program's own extension: "dbupdate.exe" beside "dbupdate-pack.exe".
  return Utf8FromPath(self.parent_path() / ("dbupdate" + self.extension().string()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  PackRequest request;
  std::string list;
  std::vector<std::string> inputs;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool takes_value = arg == "--out" || arg == "--base" || arg == "--list";
    if (options_done || arg.empty() || arg[0] != '-') {
      inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!takes_value) {
      return Usage(("unknown option " + arg).c_str());
    } else if (i + 1 == args.size()) {
      return Usage((arg + " needs a file").c_str());
    } else {
      std::string* target = arg == "--out"    ? &request.out
                            : arg == "--base" ? &request.base
                                              : &list;
      *target = args[++i];
    }
  }

  std::string err;
  if (!list.empty()) {
    if (!request.out.empty() || !request.base.empty() || !inputs.empty())
      return Usage("--list takes nothing but the file to list");
    std::string listing;
    if (!ListPayload(list, &listing, &err)) return Fail(err);
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (request.out.empty()) return Usage("--out or --list is needed");
  if (inputs.size() < 2) return Usage("SETTINGS and SCRIPT are needed");
  if (request.base.empty()) request.base = ToolBesideThisProgram();
  request.settings = inputs[0];
  request.script = inputs[1];
  request.extras.assign(inputs.begin() + 2, inputs.end());

  std::vector<std::string> warnings;
  bool packed = PackExecutable(request, &warnings, &err);
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "dbupdate-pack: warning: %s\n", warning.c_str());
  if (!packed) return Fail(err);
  std::printf("dbupdate-pack: wrote %s\n", request.out.c_str());
  return 0;
}
