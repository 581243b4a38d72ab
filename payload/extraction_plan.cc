// The plan reads each file's winning entry once; reading stops at the limit it
// would pass, and every byte read counts toward the total, so a small archive
// that inflates to gigabytes costs the time of the total at most. Files are
// told apart by FileNameKey, as the temporary folder matches their names.
#include "payload/extraction_plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "payload/archive_entry.h"
#include "platform/files.h"

namespace {

// Reads `entry` to its end, or to the first byte past `limit`, into
// `planned`.
void ReadPlannedEntry(zip_file_t* entry, int64_t limit, PlannedEntry* planned) {
  int64_t size = 0;
  const bool read = ReadArchiveEntry(entry, [&](std::string_view piece) {
    size += int64_t(piece.size());
    return size <= limit;
  });
  planned->size = size;
  planned->fate = read           ? EntryFate::kWritten
                  : size > limit ? EntryFate::kTooLarge
                                 : EntryFate::kDamaged;
}

// Decides which of `members`, the entries landing on one file, is written,
// and reads it. False when it would take the extraction past its total.
bool PlanFile(zip_t* archive, const std::vector<zip_uint64_t>& members,
              int64_t* total, ExtractionPlan* plan) {
  size_t chosen = members.size();
  while (chosen > 0) {
    PlannedEntry& planned = plan->entries[members[--chosen]];
    const char* name = zip_get_name(archive, members[chosen], 0);
    const zip_int64_t first = name ? zip_name_locate(archive, name, 0) : -1;
    planned.source = first >= 0 ? zip_uint64_t(first) : members[chosen];
    zip_file_t* entry = zip_fopen_index(archive, planned.source, 0);
    if (!entry) {
      planned.fate = EntryFate::kNotOpened;
      continue;
    }
    // Every byte read counts, written or not, so that planning ends in a
    // time the total bounds.
    const int64_t total_left = kMaxExtractedBytes - *total;
    ReadPlannedEntry(entry, std::min(kMaxEntryBytes, total_left), &planned);
    *total += planned.size;
    if (planned.fate == EntryFate::kTooLarge && total_left <= kMaxEntryBytes)
      return false;
    break;
  }
  for (size_t i = 0; i < chosen; ++i)
    plan->entries[members[i]].fate = EntryFate::kReplaced;
  return true;
}

}  // namespace

ExtractionPlan PlanExtraction(zip_t* archive) {
  ExtractionPlan plan;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count <= 0) return plan;
  plan.entries.resize(size_t(count));
  if (count > kMaxExtractedEntries) {
    plan.refusal = std::to_string(count) + " entries, more than " +
                   std::to_string(kMaxExtractedEntries);
    return plan;
  }
  // The entries landing on each file, by the file's name folded for case.
  std::unordered_map<std::string, std::vector<zip_uint64_t>> files;
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    PlannedEntry& planned = plan.entries[i];
    const char* name = zip_get_name(archive, i, 0);
    planned.target = name ? EntryTargetName(name) : "";
    // An entry named like the run's copy of the archive would replace it.
    if (SameFileName(planned.target, kCopyName)) planned.target.clear();
    if (planned.target.empty()) {
      planned.fate = EntryFate::kRefusedName;
      continue;
    }
    files[FileNameKey(planned.target)].push_back(i);
  }
  // Each file is planned at its last entry, in the order of the archive.
  int64_t total = 0;
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    if (plan.entries[i].target.empty()) continue;
    const std::vector<zip_uint64_t>& members =
        files[FileNameKey(plan.entries[i].target)];
    if (members.back() != i) continue;
    if (!PlanFile(archive, members, &total, &plan)) {
      plan.refusal = "its entries come to more than " +
                     std::to_string(kMaxExtractedBytes >> 30) + " GiB";
      return plan;
    }
  }
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    const PlannedEntry& planned = plan.entries[i];
    if (planned.fate != EntryFate::kWritten) continue;
    if (SameFileName(planned.target, kSettingsName)) plan.settings = int64_t(i);
    if (SameFileName(planned.target, kScriptName)) plan.script = int64_t(i);
  }
  return plan;
}
