// The plan is made from the archive's directory: which entry each file gets,
// and how many bytes, as the directory states them. Those sizes are checked
// as the bytes pass, by the extraction that writes them or by
// CheckPlannedEntries; only an entry stated past a limit is read here, since
// a size stated too large proves nothing. Reading stops at the limit it would
// pass, and every byte read counts toward the total, so a small archive that
// inflates to gigabytes costs the time of the total at most. Files are told
// apart by FileNameKey, as the temporary folder matches their names.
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
  planned->checked = true;
}

// The uncompressed size the archive's directory states for entry `index`, or
// -1 when it states none.
int64_t StatedSize(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE) ||
      stat.size > zip_uint64_t(kMaxExtractedBytes))
    return -1;
  return int64_t(stat.size);
}

// Decides which of `members`, the entries landing on one file, is written,
// and how many bytes it gets. False when it would take the extraction past
// its total.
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
    const int64_t total_left = kMaxExtractedBytes - *total;
    const int64_t limit = std::min(kMaxEntryBytes, total_left);
    const int64_t stated = StatedSize(archive, planned.source);
    if (stated >= 0 && stated <= limit) {
      zip_fclose(entry);
      planned.size = stated;
      planned.fate = EntryFate::kWritten;
    } else {
      // Every byte read counts, written or not, so that planning ends in a
      // time the total bounds.
      ReadPlannedEntry(entry, limit, &planned);
    }
    *total += planned.size;
    if (planned.fate == EntryFate::kTooLarge && total_left <= kMaxEntryBytes)
      return false;
    break;
  }
  for (size_t i = 0; i < chosen; ++i)
    plan->entries[members[i]].fate = EntryFate::kReplaced;
  return true;
}

// Which written entries are the settings and the script.
void FindSettingsAndScript(ExtractionPlan* plan) {
  plan->settings = plan->script = -1;
  for (size_t i = 0; i < plan->entries.size(); ++i) {
    const PlannedEntry& planned = plan->entries[i];
    if (planned.fate != EntryFate::kWritten) continue;
    if (SameFileName(planned.target, kSettingsName))
      plan->settings = int64_t(i);
    if (SameFileName(planned.target, kScriptName)) plan->script = int64_t(i);
  }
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
  FindSettingsAndScript(&plan);
  return plan;
}

void CheckPlannedEntry(zip_t* archive, PlannedEntry* planned) {
  if (planned->fate != EntryFate::kWritten || planned->checked) return;
  zip_file_t* entry = zip_fopen_index(archive, planned->source, 0);
  if (!entry) {
    planned->fate = EntryFate::kNotOpened;
    return;
  }
  // Within its limits by its stated size: more bytes than that are damage.
  ReadPlannedEntry(entry, planned->size, planned);
  if (planned->fate == EntryFate::kTooLarge)
    planned->fate = EntryFate::kDamaged;
}

void CheckPlannedEntries(zip_t* archive, ExtractionPlan* plan) {
  for (PlannedEntry& planned : plan->entries)
    CheckPlannedEntry(archive, &planned);
  FindSettingsAndScript(plan);
}
