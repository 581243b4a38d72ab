// Listing a payload as the run will see it: the run's own extraction plan
// says what becomes of each entry and which entries are the settings and the
// script; the settings are looked up and the script cut by the run's own
// code. Names, values and script text are printed escaped. A try reads the
// settings and script through the same plan.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/extraction_plan.h"
#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"
#include "tools/driver_quirks.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"
#include "tools/shown_text.h"
#include "update/script_batches.h"

namespace {

constexpr size_t kShownLineBytes = 60;
// Beyond this many, batches are counted but not described: a script of
// nothing but separators would otherwise list tens of gigabytes.
constexpr int64_t kDescribedBatches = 200000;

std::string Format(const char* format, auto... values) {
  int size = std::snprintf(nullptr, 0, format, values...);
  std::string line(size_t(size > 0 ? size : 0), '\0');
  std::snprintf(line.data(), line.size() + 1, format, values...);
  return line;
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case ZIP_CM_STORE: return "stored";
    case ZIP_CM_DEFLATE: return "deflate";
    default: return "other";
  }
}

// The bytes of the planned entry, which CheckedPlan has read whole already.
bool ReadPlannedBytes(zip_t* archive, const PlannedEntry& planned,
                      std::string* bytes) {
  zip_file_t* entry = zip_fopen_index(archive, planned.source, 0);
  if (!entry) return false;
  bytes->reserve(size_t(planned.size));
  return ReadArchiveEntry(entry, [&](std::string_view piece) {
    if (int64_t(bytes->size() + piece.size()) > planned.size) return false;
    bytes->append(piece);
    return true;
  });
}

// The entry number shown for index `index`: the entries counted from 1.
std::string EntryNumber(size_t index) { return "entry " + std::to_string(index + 1); }

// What becomes of entry `i`, after its checksum state. `chosen` gives, by
// folded name, the entry the plan chose for that file.
std::string EntryFateText(const ExtractionPlan& plan, size_t i,
                          const std::unordered_map<std::string, size_t>& chosen) {
  const PlannedEntry& planned = plan.entries[i];
  switch (planned.fate) {
    case EntryFate::kWritten:
      return "checksum ok" +
             (planned.source != i
                  ? ", written with the bytes of " + EntryNumber(planned.source) +
                        " (first of this name)"
                  : std::string());
    case EntryFate::kDamaged: return "DAMAGED or unreadable: not unpacked";
    case EntryFate::kTooLarge: return "2 GiB or larger: not unpacked";
    case EntryFate::kNotOpened: return "cannot be opened: not unpacked";
    case EntryFate::kRefusedName: return "not unpacked: the run refuses its name";
    case EntryFate::kNotRead: return "not unpacked: the run refuses the payload";
    case EntryFate::kReplaced: {
      auto winner = chosen.find(FileNameKey(planned.target));
      return "not unpacked: " +
             (winner == chosen.end() ? std::string("a later entry")
                                     : EntryNumber(winner->second)) +
             " lands on the same file";
    }
  }
  return "";
}

void ListScript(const std::string& name, std::string_view bytes,
                TransactionMode mode, std::string* listing) {
  std::string_view script = ScriptFromFileBytes(bytes);
  if (bytes.empty()) {
    *listing += "script from " + name + " is empty: the run reports it missing\n";
    return;
  }
  int64_t count = 0;
  for (int64_t start = 1; start != 0; start = NextBatchStart(BatchAt(script, start)))
    ++count;
  *listing += Format("script from %s: %zu bytes up to any NUL, %lld batches\n",
                     name.c_str(), script.size(), (long long)count);
  if (script.data() != bytes.data())
    *listing += "  (the UTF-8 byte-order mark in front is left out)\n";
  // The packer's warnings, before the batches they name.
  std::vector<std::string> warnings = ScriptWarnings(bytes);
  for (std::string& warning : FindDriverQuirks(script).warnings)
    warnings.push_back(std::move(warning));
  for (const std::string& warning : warnings)
    *listing += "  warning: " + warning + "\n";
  LineCounter lines;
  int64_t number = 0;
  for (int64_t start = 1; start != 0 && number < kDescribedBatches;) {
    ScriptBatch batch = BatchAt(script, start);
    *listing += Format("  batch %lld  %s\n", (long long)++number,
                       DescribeBatch(script, batch, &lines).c_str());
    start = NextBatchStart(batch);
  }
  if (number < count)
    *listing += Format("  (%lld more batches not shown)\n",
                       (long long)(count - number));
  if (mode == TransactionMode::kScript)
    for (const std::string& warning : ScriptTransactionWarnings(script))
      *listing += "  warning: " + warning + "\n";
}

// The settings as the run reads them: DBName and UID, each "Nothing" where
// the run finds none, and the Transaction mode, which it returns.
TransactionMode ListSettings(zip_t* archive, const ExtractionPlan& plan,
                             std::string* listing) {
  std::string bytes;
  if (plan.settings >= 0) {
    const PlannedEntry& planned = plan.entries[size_t(plan.settings)];
    const char* name = zip_get_name(archive, zip_uint64_t(plan.settings), 0);
    *listing += Format("settings from %s \"%s\", %lld bytes:\n",
                       EntryNumber(size_t(plan.settings)).c_str(),
                       ShownText(name ? name : "").c_str(),
                       (long long)planned.size);
    if (!ReadPlannedBytes(archive, planned, &bytes))
      *listing += "  (cannot be read: the run reads \"Nothing\")\n";
  } else {
    *listing += "settings: no \"script.ini\" the run unpacks:\n";
  }
  const SettingsFile file = ParseSettingsFile(bytes);
  for (const char* key : {"DBName", "UID"}) {
    std::string value;
    const SettingLookup found = FindSetting(file, "DataBase", key, &value);
    if (found != SettingLookup::kFound) value = kMissingSetting;
    *listing += Format("  %-6s \"%s\"%s\n", key, ShownText(value).c_str(),
                       found == SettingLookup::kFound ? "" : " (none: the default)");
  }
  std::string transaction;
  bool found = false;
  const TransactionMode mode = FindTransactionMode(file, &transaction, &found);
  *listing += Format("  Transaction \"%s\"%s: %s\n",
                     ShownText(transaction).c_str(),
                     found ? "" : " (none: the default)",
                     TransactionModeText(mode));
  return mode;
}

// The script the run loads, and the batches it is cut into.
void ListPlannedScript(zip_t* archive, const ExtractionPlan& plan,
                       TransactionMode mode, std::string* listing) {
  // The entry chosen for the script's file, written or not.
  int64_t chosen = plan.script;
  for (size_t i = 0; chosen < 0 && i < plan.entries.size(); ++i) {
    const EntryFate fate = plan.entries[i].fate;
    if ((fate == EntryFate::kDamaged || fate == EntryFate::kTooLarge) &&
        SameFileName(plan.entries[i].target, kScriptName))
      chosen = int64_t(i);
  }
  if (!plan.refusal.empty() || chosen < 0) {
    *listing += "no \"script.sql\" the run unpacks: the run reports the "
                "script missing\n";
    return;
  }
  const PlannedEntry& planned = plan.entries[size_t(chosen)];
  const char* stored = zip_get_name(archive, zip_uint64_t(chosen), 0);
  const std::string name = EntryNumber(size_t(chosen)) + " \"" +
                           ShownText(stored ? stored : "") + "\"";
  std::string script;
  if (planned.fate == EntryFate::kTooLarge) {
    *listing += "script from " + name +
                " is 2 GiB or larger: the run reports the script missing\n";
  } else if (planned.fate != EntryFate::kWritten ||
             !ReadPlannedBytes(archive, planned, &script)) {
    *listing += "script from " + name +
                " cannot be read: the run reports the script missing\n";
  } else {
    ListScript(name, script, mode, listing);
  }
}

// The run's plan for `archive`, with every entry it writes read to check it,
// as the run's writing would.
ExtractionPlan CheckedPlan(zip_t* archive) {
  ExtractionPlan plan = PlanExtraction(archive);
  CheckPlannedEntries(archive, &plan);
  return plan;
}

// A packed file's payload, opened as an archive over the file's bytes.
struct OpenedPayload {
  std::string file;
  PayloadLocation location;
  zip_t* archive = nullptr;  // close with zip_discard
};

bool OpenPayload(const std::string& path, OpenedPayload* payload,
                 std::string* err) {
  std::string why;
  if (!ReadRegularFile(path, kMaxPackedFileBytes, &payload->file, &why)) {
    *err = "cannot read " + why;
    return false;
  }
  const std::string& file = payload->file;
  PayloadLocation& location = payload->location;
  if (file.size() < 4 ||
      !LocatePayload(int64_t(file.size()),
                     reinterpret_cast<const unsigned char*>(file.data() +
                                                            file.size() - 4),
                     &location) ||
      location.length == 0) {
    *err = path + " carries no payload";
    return false;
  }
  std::string_view bytes =
      std::string_view(file).substr(size_t(location.offset),
                                    size_t(location.length));
  payload->archive = OpenArchiveBytes(bytes);
  if (!payload->archive) {
    *err = path + " carries no payload: its last " +
           std::to_string(location.length) + " bytes before the length are no ZIP archive";
    return false;
  }
  return true;
}

}  // namespace

bool ListPayload(const std::string& path, std::string* listing,
                 std::string* err) {
  OpenedPayload payload;
  if (!OpenPayload(path, &payload, err)) return false;
  zip_t* archive = payload.archive;
  const PayloadLocation& location = payload.location;
  const ExtractionPlan plan = CheckedPlan(archive);
  *listing = Format("%s: payload of %d bytes, %zu entries\n",
                    ShownText(path).c_str(), location.length, plan.entries.size());
  std::unordered_map<std::string, size_t> chosen;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const EntryFate fate = plan.entries[i].fate;
    if (fate == EntryFate::kWritten || fate == EntryFate::kDamaged ||
        fate == EntryFate::kTooLarge)
      chosen[FileNameKey(plan.entries[i].target)] = i;
  }
  // Sizes are the bytes the run writes where it reads them; elsewhere the
  // size the archive states, which nothing trusts.
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
    const PlannedEntry& planned = plan.entries[i];
    const uint64_t size = planned.fate == EntryFate::kWritten
                              ? uint64_t(planned.size)
                              : (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    *listing += Format("  %-24s %10llu bytes  %-7s  %s\n",
                       ShownText(stat.name ? stat.name : "").c_str(),
                       (unsigned long long)size, MethodName(stat.comp_method),
                       EntryFateText(plan, i, chosen).c_str());
  }
  if (!plan.refusal.empty())
    *listing += "the run refuses the payload, " + plan.refusal +
                ": it unpacks nothing\n";
  const TransactionMode mode = ListSettings(archive, plan, listing);
  ListPlannedScript(archive, plan, mode, listing);
  zip_discard(archive);
  return true;
}

bool ReadPayloadAsLoaded(const std::string& path, std::string* settings,
                         std::string* script, std::string* err) {
  OpenedPayload payload;
  if (!OpenPayload(path, &payload, err)) return false;
  const ExtractionPlan plan = CheckedPlan(payload.archive);
  settings->clear();
  script->clear();
  if (plan.settings >= 0 &&
      !ReadPlannedBytes(payload.archive, plan.entries[size_t(plan.settings)],
                        settings))
    settings->clear();
  const bool read =
      plan.script >= 0 &&
      ReadPlannedBytes(payload.archive, plan.entries[size_t(plan.script)],
                       script);
  zip_discard(payload.archive);
  // Any bytes load, even those a first NUL cuts to an empty script.
  const bool loaded = read && !script->empty();
  *script = std::string(ScriptFromFileBytes(*script));
  if (loaded) return true;
  *err = path + " carries no script the run loads (see --list)";
  return false;
}

std::string DescribeBatch(std::string_view script, const ScriptBatch& batch,
                          LineCounter* lines) {
  const char* what = batch.text.empty() ? "(empty, not run)"
                     : batch.skipped    ? "(white space only, not run)"
                                        : nullptr;
  size_t offset = size_t(batch.start) - 1 +
                  (what ? 0 : batch.text.find_first_not_of(" \t\r\n\v\f"));
  std::string line =
      "line " + std::to_string(LineNumberAt(script, offset, lines)) + ": ";
  if (what) return line + what;
  std::string_view text = LineAt(script, offset);
  line += ShownText(CutAtCharacter(text, kShownLineBytes));
  if (text.size() > kShownLineBytes) line += "...";
  return line;
}

const char* TransactionModeText(TransactionMode mode) {
  switch (mode) {
    case TransactionMode::kBatch: return "each batch is committed as it runs";
    case TransactionMode::kScript:
      return "the whole script is one transaction, taken back at the first "
             "failure";
    case TransactionMode::kUnknown:
      return "neither Batch nor Script: the run refuses it and runs nothing";
  }
  return "";
}
