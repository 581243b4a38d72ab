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
/// An archive is not unpacked at all when the entries it would write come to
/// more bytes (an oversized entry counts up to its cut): what is written stays
/// below it, and so does the time planning takes.
constexpr int64_t kMaxExtractedBytes = int64_t(4) << 30;

/// What the run does with one entry.
enum class EntryFate {
  kWritten,      ///< written to its target
  kRefusedName,  ///< its name is refused: EntryTargetName, or the run's copy
  kReplaced,     ///< a later entry lands on the same file
  kNotOpened,    ///< it cannot be opened (encrypted, unknown method)
  kDamaged,      ///< its bytes fail their checksum, cannot be read, or are
                 ///< more than its stated size
  kTooLarge,     ///< more than kMaxEntryBytes
  kNotRead,      ///< the archive is refused before it was looked at
};

struct PlannedEntry {
  std::string target;           ///< relative to the temporary folder; "" refused
  EntryFate fate = EntryFate::kNotRead;
  zip_uint64_t source = 0;      ///< the entry whose bytes are written for it
  /// How many bytes: as read from `source` where `checked`, otherwise as
  /// the archive states them, which is at most what may be written.
  int64_t size = -1;
  bool checked = false;  ///< its bytes were read and their checksum verified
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

/// Plans the extraction of `archive` from its directory. An entry lands on the
/// file its name gives (EntryTargetName), in the letter case of A to Z or not;
/// of several entries landing on one file, the last one that opens is
/// written, with the bytes of the first entry of its exact stored name. Sizes
/// are taken as the archive states them, within the limits; an entry stated
/// past one is read here (checksum verified, bytes counted, nothing kept), so
/// that an oversized one, and an archive over the limits, is known before
/// anything reaches the disk. Whoever writes an entry that is not `checked`
/// verifies its checksum as the bytes pass, and takes more bytes than its
/// size for damage.
ExtractionPlan PlanExtraction(zip_t* archive);

/// Reads `planned`, an entry to be written that is not checked yet, as the
/// extraction would write it, and marks it damaged where it is: more bytes
/// than its size count as damage too.
void CheckPlannedEntry(zip_t* archive, PlannedEntry* planned);

/// CheckPlannedEntry for every entry of `plan`, and the settings and script
/// chosen again: a listing that tells what the run will do without writing
/// anything.
void CheckPlannedEntries(zip_t* archive, ExtractionPlan* plan);
