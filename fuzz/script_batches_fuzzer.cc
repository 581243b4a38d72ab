// The batch cutter against a plain reference of the rules: a lower-cased copy
// of the script searched for "\ngo", batches cut from the original between the
// hits, 1-based positions, and the progress figure computed in double
// precision as the quotient times 100. Both must give the same batches, the
// same skipped ones and the same figures.
#include <cctype>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "update/script_batches.h"

namespace {

struct ReferenceBatch {
  int64_t start;
  int64_t separator_pos;
  std::string text;
  bool skipped;
  int progress;
};

std::vector<ReferenceBatch> ReferenceBatches(const std::string& script) {
  std::string lower = script;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const int64_t length = int64_t(script.size());
  std::vector<ReferenceBatch> batches;
  int64_t start = 1;
  for (;;) {
    ReferenceBatch batch{start, 0, "", false, 0};
    if (length > 0) batch.progress = int(double(start) / double(length) * 100.0);
    size_t hit = lower.find("\ngo", size_t(start - 1));
    if (hit != std::string::npos) batch.separator_pos = int64_t(hit) + 1;
    if (batch.separator_pos != 0)
      batch.text = script.substr(size_t(start - 1), size_t(batch.separator_pos - start));
    else if (start <= length)
      batch.text = script.substr(size_t(start - 1));
    batch.skipped = true;
    for (char c : batch.text)
      if (!std::isspace(static_cast<unsigned char>(c))) batch.skipped = false;
    batches.push_back(batch);
    if (batch.separator_pos == 0) return batches;
    start = batch.separator_pos + 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string script(InputText(data, size));
  const std::vector<ScriptBatch> batches = CutScriptIntoBatches(script);
  const std::vector<ReferenceBatch> expected = ReferenceBatches(script);
  FuzzCheck(batches.size() == expected.size(), "as many batches as the reference");
  for (size_t i = 0; i < batches.size(); ++i) {
    FuzzCheck(batches[i].start == expected[i].start, "the same batch start");
    FuzzCheck(batches[i].separator_pos == expected[i].separator_pos,
              "the same separator");
    FuzzCheck(batches[i].text == expected[i].text, "the same batch text");
    FuzzCheck(batches[i].skipped == expected[i].skipped, "the same batches skipped");
    FuzzCheck(batches[i].progress == expected[i].progress,
              "the same progress figure");
  }
  return 0;
}
