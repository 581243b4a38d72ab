// The packer's --list on any file: the input is the file listed. It must
// list a payload or refuse with a reason, and never crash or run away.
#include "fuzz/fuzz_support.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_commands.h"

namespace {

ScopedTempDir* g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new ScopedTempDir;
  FuzzCheck(!g_folder->path.empty(), "a scratch folder can be made");
  atexit([] { delete g_folder; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string path = g_folder->File("listed");
  FuzzCheck(WriteTestFile(path, std::string(InputText(data, size))),
            "the input is written");
  std::string listing, err;
  if (ListPayload(path, &listing, &err))
    FuzzCheck(listing.starts_with(path + ": payload of ") && listing.ends_with('\n'),
              "a listing names the file and ends its last line");
  else
    FuzzCheck(!err.empty(), "a refusal says why");
  return 0;
}
