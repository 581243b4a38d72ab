// Cutting a 100 MB script into batches, against one plain scan of the same
// bytes for "\ngo": prints the time ratio and the peak memory as a ratio to
// the script's size. A measurement to read, not a test: nothing is asserted.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "update/script_batches.h"

namespace {

constexpr size_t kScriptSize = 100u << 20;
constexpr size_t kBatchSize = 10u << 10;
constexpr int kRuns = 5;

/// Statements of about kBatchSize bytes between separator lines, which vary
/// their case as scripts do; CR LF line ends throughout.
std::string MakeScript() {
  const std::string statement =
      "UPDATE stock SET quantity = quantity - 1 WHERE item_id = 4711;\r\n";
  const char* separators[] = {"go\r\n", "GO\r\n", "Go\r\n"};
  std::string script;
  script.reserve(kScriptSize + kBatchSize);
  size_t batch = 0;
  while (script.size() < kScriptSize) {
    const size_t batch_end = script.size() + kBatchSize;
    while (script.size() < batch_end) script += statement;
    script += separators[batch++ % 3];
  }
  return script;
}

/// The baseline: every "\ngo" in the bytes, lower case only, found in one scan.
size_t CountPlainSeparators(std::string_view script) {
  size_t count = 0;
  for (size_t at = script.find("\ngo"); at != std::string_view::npos;
       at = script.find("\ngo", at + 3))
    ++count;
  return count;
}

/// The fastest of kRuns runs of `work`, in seconds; `work` returns a count
/// that is kept so the work cannot be optimised away.
template <typename Work>
double FastestSeconds(Work work, size_t* result) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    *result = work();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

/// The process's peak resident size so far, in bytes.
double PeakResidentBytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main() {
  const double before_script = PeakResidentBytes();
  const std::string script = MakeScript();
  const double with_script = PeakResidentBytes();

  size_t batches = 0;
  const double cut_seconds = FastestSeconds(
      [&] { return CutScriptIntoBatches(script).size(); }, &batches);
  const double after_cut = PeakResidentBytes();

  size_t plain_separators = 0;
  const double scan_seconds = FastestSeconds(
      [&] { return CountPlainSeparators(script); }, &plain_separators);

  const double size = double(script.size());
  std::printf("script: %.1f MB, %zu batches (%zu lower-case separators)\n",
              size / 1e6, batches, plain_separators);
  std::printf("cut: %.1f ms, plain scan for \"\\ngo\": %.1f ms\n",
              cut_seconds * 1e3, scan_seconds * 1e3);
  std::printf("time ratio (cut / plain scan): %.2f\n",
              cut_seconds / scan_seconds);
  std::printf("peak memory / script size: %.3f (script and cutting, above "
              "the process at start), %.4f (added by cutting)\n",
              (after_cut - before_script) / size,
              (after_cut - with_script) / size);
  return 0;
}
