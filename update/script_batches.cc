// Batch separators are matched without regard to letter case by comparing
// each candidate's two letters folded to lower case; this finds exactly what a
// search in a lower-cased copy would, without holding a second copy of the
// script in memory.
#include "update/script_batches.h"

#include <cstring>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

int64_t FindBatchSeparator(std::string_view script, int64_t start) {
  if (start < 1) start = 1;
  size_t at = size_t(start) - 1;
  const char* data = script.data();
  const size_t size = script.size();
  while (at + 3 <= size) {
    const void* line_feed = std::memchr(data + at, '\n', size - at - 2);
    if (!line_feed) return 0;
    at = size_t(static_cast<const char*>(line_feed) - data);
    if (AsciiLower(data[at + 1]) == 'g' && AsciiLower(data[at + 2]) == 'o')
      return int64_t(at + 1);
    ++at;
  }
  return 0;
}

int ProgressPercent(int64_t batch_start, int64_t script_length) {
  if (script_length == 0) return 0;
  double quotient = double(batch_start) / double(script_length);
  return int(quotient * 100.0);
}

bool IsWhiteSpaceOnly(std::string_view batch) {
  return batch.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

ScriptBatch BatchAt(std::string_view script, int64_t start) {
  const int64_t length = int64_t(script.size());
  ScriptBatch batch;
  batch.start = start;
  batch.progress = ProgressPercent(start, length);
  batch.separator_pos = FindBatchSeparator(script, start);
  int64_t end = batch.separator_pos ? batch.separator_pos : length + 1;
  if (start <= length)
    batch.text = script.substr(size_t(start) - 1, size_t(end - start));
  batch.skipped = IsWhiteSpaceOnly(batch.text);
  return batch;
}

int64_t NextBatchStart(const ScriptBatch& batch) {
  return batch.separator_pos ? batch.separator_pos + 3 : 0;
}

std::vector<ScriptBatch> CutScriptIntoBatches(std::string_view script) {
  std::vector<ScriptBatch> batches;
  for (int64_t start = 1; start != 0; start = NextBatchStart(batches.back()))
    batches.push_back(BatchAt(script, start));
  return batches;
}
