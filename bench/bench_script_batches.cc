// Cutting a 100 MB script into batches, against one plain scan of the same
// bytes for line starts "go" in any letter case: prints the medians of several
// runs, their ratio, and the peak memory as a ratio to the script's size. A
// measurement to read, not a test: nothing is asserted.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "update/script_batches.h"

namespace {

constexpr size_t kScriptSize = 100u << 20;
constexpr size_t kBatchSize = 10u << 10;
constexpr int kRuns = 15;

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

/// The baseline: every line that starts with "go" in any letter case, as the
/// cutter's separators do, found in one scan from line break to line break.
size_t CountPlainSeparators(std::string_view script) {
  size_t count = 0;
  for (size_t at = script.find('\n'); at != std::string_view::npos &&
                                       at + 2 < script.size();
       at = script.find('\n', at + 1))
    if ((script[at + 1] | 0x20) == 'g' && (script[at + 2] | 0x20) == 'o')
      ++count;
  return count;
}

/// One run of `work`, in seconds; `work` returns a count that is kept so the
/// work cannot be optimised away.
template <typename Work>
double Seconds(Work work, size_t* result) {
  const auto start = std::chrono::steady_clock::now();
  *result = work();
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  return took.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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

  // The two alternate, so that both meet the same load on a busy machine.
  size_t batches = 0, plain_separators = 0;
  std::vector<double> cuts, scans;
  double after_cut = 0;
  for (int run = 0; run < kRuns; ++run) {
    cuts.push_back(Seconds(
        [&] { return CutScriptIntoBatches(script).size(); }, &batches));
    if (run == 0) after_cut = PeakResidentBytes();
    scans.push_back(
        Seconds([&] { return CountPlainSeparators(script); }, &plain_separators));
  }
  const double cut_seconds = Median(cuts), scan_seconds = Median(scans);

  const double size = double(script.size());
  std::printf("script: %.1f MB, %zu batches (%zu separators found by the "
              "plain scan)\n",
              size / 1e6, batches, plain_separators);
  std::printf("medians of %d runs: cut %.1f ms, plain scan for line starts "
              "\"go\" %.1f ms\n",
              kRuns, cut_seconds * 1e3, scan_seconds * 1e3);
  std::printf("time ratio (cut / plain scan): %.2f\n",
              cut_seconds / scan_seconds);
  std::printf("peak memory / script size: %.3f (script and cutting, above "
              "the process at start), %.4f (added by cutting)\n",
              (after_cut - before_script) / size,
              (after_cut - with_script) / size);
  return 0;
}
