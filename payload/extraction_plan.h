// Which entries of a payload's archive the run writes to the temporary folder,
// under which names, within which limits, and which of them are the settings
// and the script. The run follows the plan and the packer's listing shows it,
// so both always agree.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload_trailer.h"

/// The fixed names of the run's working files in the temporary folder.
inline const char kCopyName[] = "tmp.pak";
inline const char kSettingsName[] = "script.ini";
inline const char kScriptName[] = "script.sql";

/// An archive of more entries is not unpacked at all.
constexpr int64_t kMaxExtractedEntries = 10000;
/// An entry of more bytes is not written (nor loaded as the script).
constexpr int64_t kMaxEntryBytes = kMaxPayloadBytes;
/// An archive is not unpacked at all when the entries the plan reads come to
/// more bytes (an oversized entry counts up to its cut): what is written stays
/// below it, and so does the time planning takes.
constexpr int64_t kMaxExtractedBytes = int64_t(4) << 30;

/// What the run does with one entry.
enum class EntryFate {
  kWritten,      ///< written to its target
  kRefusedName,  ///< its name is refused: EntryTargetName, or the run's copy
  kReplaced,     ///< a later entry lands on the same file
  kNotOpened,    ///< it cannot be opened (encrypted, unknown method)
  kDamaged,      ///< its bytes fail their checksum or cannot be read
  kTooLarge,     ///< more than kMaxEntryBytes
  kNotRead,      ///< the archive is refused before it was looked at
};

struct PlannedEntry {
  std::string target;           ///< relative to the temporary folder; "" refused
  EntryFate fate = EntryFate::kNotRead;
  zip_uint64_t source = 0;      ///< the entry whose bytes are written for it
  int64_t size = -1;            ///< how many bytes, as read from `source`
};

struct ExtractionPlan {
  /// Why nothing at all is unpacked (over a limit); empty otherwise.
  std::string refusal;
  /// One per entry of the archive, in its order.
  std::vector<PlannedEntry> entries;
  /// The entries written as "script.ini" and "script.sql", or -1.
  int64_t settings = -1;
  int64_t script = -1;
};

/// Plans the extraction of `archive`. An entry lands on the file its name
/// gives (EntryTargetName), in the letter case of A to Z or not; of several
/// entries landing on one file, the last one that opens is written, with the
/// bytes of the first entry of its exact stored name. Each entry to be
/// written is read to its end here (checksum verified, bytes counted, nothing
/// kept), so that a damaged or oversized one, and an archive over the limits,
/// is known before anything reaches the disk.
ExtractionPlan PlanExtraction(zip_t* archive);
