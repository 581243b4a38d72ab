// Cutting an update script into batches at separator lines, and the progress
// figure shown before each batch. The worker and the packer's listing share it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

/// One batch of a script. Positions are 1-based byte positions in the script;
/// they are 64-bit so that a script of any loadable size cannot overflow them.
struct ScriptBatch {
  int64_t start = 1;          ///< where the batch begins
  int64_t separator_pos = 0;  ///< the line feed of the separator ending it; 0 for the last batch
  std::string_view text;      ///< the batch's bytes, a view into the script
  bool skipped = false;       ///< nothing but white space: never executed
  int progress = 0;           ///< the percentage shown while it runs
};

/// The 1-based position of the first batch separator (a line feed followed by
/// "go" in either letter case) whose line feed lies at or after `start`, or 0.
int64_t FindBatchSeparator(std::string_view script, int64_t start);

/// The batch of `script` that begins at `start`: up to the next separator, or
/// to the end (empty when `start` is past the end). Its view points into
/// `script`.
ScriptBatch BatchAt(std::string_view script, int64_t start);

/// Where the batch after `batch` begins (the byte after its separator's "o"),
/// or 0 when `batch` is the last one.
int64_t NextBatchStart(const ScriptBatch& batch);

/// Every batch of `script` in order, skipped ones included; the last one ends
/// the script (or is empty when the script ends right after a separator).
std::vector<ScriptBatch> CutScriptIntoBatches(std::string_view script);

/// The progress figure before the batch that begins at `batch_start`:
/// batch_start / script_length * 100, the quotient first, truncated; 0 for an
/// empty script. Exceeds 100 when the last batch begins past the end.
int ProgressPercent(int64_t batch_start, int64_t script_length);

/// Whether `batch` holds nothing but white space (space, tab, carriage return,
/// line feed, vertical tab, form feed): no driver has anything to run in it.
bool IsWhiteSpaceOnly(std::string_view batch);
