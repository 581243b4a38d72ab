// dbupdate-pack: attaches a payload (settings and script) to a copy of the
// update tool, lists the payload of a packed executable, or tries its script
// on a database and rolls everything back.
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
    "usage: dbupdate-pack --out FILE [--base EXE] [--force] SETTINGS SCRIPT "
    "[EXTRA...]\n"
    "       dbupdate-pack --list FILE\n"
    "       dbupdate-pack --try DSN [--uid USER] FILE\n"
    "\n"
    "Writes FILE: a copy of EXE (default: the dbupdate beside this program),\n"
    "without any payload it carries, followed by a new payload holding\n"
    "SETTINGS as \"script.ini\", SCRIPT as \"script.sql\" and each EXTRA by\n"
    "its base name. --force packs a script holding COPY ... FROM STDIN,\n"
    "which the run would wait on forever. --list prints the payload of FILE,\n"
    "the batches its script will be cut into and the warnings about it. --try runs the batches of FILE (packed, or a\n"
    "script) against the ODBC data source DSN as USER (default: the UID of\n"
    "FILE's settings) in one transaction and rolls it back; the password is\n"
    "asked for at the terminal or read from standard input. It exits with 0\n"
    "when every batch ran, 1 when one failed, 2 when none could run.\n";

// Exit status 1 marks a command that was understood but failed, apart from the 2 that Usage
// returns.
int Fail(const std::string& message) {
  std::fprintf(stderr, "dbupdate-pack: %s\n", message.c_str());
  return 1;
}

// Exit status 2 marks a command line that was not understood. The problem goes first, then the
// whole usage text, both on standard error.
int Usage(const char* problem) {
  std::fprintf(stderr, "dbupdate-pack: %s\n%s", problem, kUsage);
  return 2;
}

// canonical resolves links, so the tool is looked for beside the real program file. If canonical
// fails, `self` is empty and the result is a bare "dbupdate" relative to the working directory.
std::string ToolBesideThisProgram() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::canonical(PathFromUtf8(ProgramFileName()), error);
  // With this program's own extension: "dbupdate.exe" beside "dbupdate-pack.exe".
  return Utf8FromPath(self.parent_path() / ("dbupdate" + self.extension().string()));
}

}  // namespace

// Options and inputs are collected first, then one command is chosen: a non-empty --try data
// source wins, then --list, and otherwise packing.
int main(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  PackRequest request;
  std::string list;
  TryRequest attempt;
  std::vector<std::string> inputs;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool takes_value = arg == "--out" || arg == "--base" || arg == "--list" ||
                       arg == "--try" || arg == "--uid";
    // After "--", or for anything empty or not starting with '-', the argument is an input. For
    // example, `--out x -- -s.ini s.sql` gives the inputs "-s.ini" and "s.sql".
    if (options_done || arg.empty() || arg[0] != '-') {
      inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--force") {
      request.force = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!takes_value) {
      return Usage(("unknown option " + arg).c_str());
    } else if (i + 1 == args.size()) {
      return Usage((arg + (arg == "--try"   ? " needs a data source name"
                           : arg == "--uid" ? " needs a user name"
                                            : " needs a file"))
                       .c_str());
    } else {
      // A repeated option overwrites its earlier value. The only option left for the last branch
      // is --list.
      std::string* target = arg == "--out"    ? &request.out
                            : arg == "--base" ? &request.base
                            : arg == "--try"  ? &attempt.data_source
                            : arg == "--uid"  ? &attempt.user
                                              : &list;
      // --uid is remembered even when its value is empty, so `--uid ""` without --try is still
      // refused below.
      attempt.user_given = attempt.user_given || arg == "--uid";
      *target = args[++i];
    }
  }

  std::string err;
  // A --try with an empty data source does not select trying, and the checks below handle the
  // arguments instead.
  if (!attempt.data_source.empty()) {
    if (!list.empty() || !request.out.empty() || !request.base.empty() ||
        request.force || inputs.size() != 1)
      return Usage("--try takes a data source, --uid and one file");
    attempt.file = inputs[0];
    return TryScript(attempt);
  }
  if (attempt.user_given) return Usage("--uid goes with --try");
  if (!list.empty()) {
    if (!request.out.empty() || !request.base.empty() || request.force ||
        !inputs.empty())
      return Usage("--list takes nothing but the file to list");
    std::string listing;
    if (!ListPayload(list, &listing, &err)) return Fail(err);
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (request.out.empty()) return Usage("--out or --list is needed");
  if (inputs.size() < 2) return Usage("SETTINGS and SCRIPT are needed");
  // Only reached when packing, so --list and --try never look for the tool.
  if (request.base.empty()) request.base = ToolBesideThisProgram();
  request.settings = inputs[0];
  request.script = inputs[1];
  // Every input after SETTINGS and SCRIPT is an extra, kept in command-line order.
  request.extras.assign(inputs.begin() + 2, inputs.end());

  std::vector<std::string> warnings;
  bool packed = PackExecutable(request, &warnings, &err);
  // Warnings are printed even when packing fails, ahead of the error message.
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "dbupdate-pack: warning: %s\n", warning.c_str());
  if (!packed) return Fail(err);
  std::printf("dbupdate-pack: wrote %s\n", request.out.c_str());
  return 0;
}
