// The packer's commands: attaching a payload to a copy of the tool, listing
// the payload of a packed executable, and trying its script on a database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "payload/payload_trailer.h"
#include "payload/settings_file.h"

struct LineCounter;
struct ScriptBatch;

/// The largest file that --list and --try read: an image and a payload of
/// under 2 GiB each and the payload's length. No run uses a larger one.
constexpr int64_t kMaxPackedFileBytes = 2 * kMaxPayloadBytes + 4;

struct PackRequest {
  std::string out;
  std::string base;
  std::string settings;             ///< stored as "script.ini"
  std::string script;               ///< stored as "script.sql"
  std::vector<std::string> extras;  ///< stored by their base names
  bool force = false;  ///< packs a script with COPY ... FROM STDIN all the same
};

/// Writes `base` (without any payload it carries past its own extent)
/// followed by a new payload to `out`, mode 0755. Fills `warnings` with what
/// will surprise at run time; false, writing nothing, when an input cannot be
/// read, `base` is no ELF or PE executable, `out` is one of the inputs, the
/// settings' Transaction is neither "Batch" nor "Script", the run would not
/// deliver the payload as packed (a file of 2 GiB or more, more than 10,000
/// files or more than 4 GiB in all, two entries sharing a name or one named
/// like the run's "tmp.pak", or an extra whose name the run would not
/// unpack), or, unless `force`, the script holds a COPY ... FROM STDIN, which
/// would never end.
bool PackExecutable(const PackRequest& request,
                    std::vector<std::string>* warnings, std::string* err);

/// Describes the payload of `path` as the run will unpack it: its entries
/// with size, method, checksum and what the run does with each, the settings
/// the run reads (DBName, UID and the Transaction mode, and from which
/// entry), the packer's warnings about the script, the batches of the script
/// it loads and, for a run in one transaction, the script's own transaction
/// statements; names and text escaped for a terminal. False when the file
/// cannot be read or carries no payload.
bool ListPayload(const std::string& path, std::string* listing,
                 std::string* err);

/// What a run does in `mode`, as --list and --try say it.
const char* TransactionModeText(TransactionMode mode);

/// The settings and the script of the payload of `path` as the run will load
/// them: the same entries chosen, the script up to its first NUL byte.
/// `settings` is "" when the run finds none. False, with `err`, when the file
/// cannot be read, carries no payload, or the run would report the script
/// missing.
bool ReadPayloadAsLoaded(const std::string& path, std::string* settings,
                         std::string* script, std::string* err);

/// How one batch of `script` shows: "line N: " and the line where its first
/// text stands, escaped and cut; a batch without text shows the line it begins
/// on. Batches are described in order, so `lines` counts on from the previous
/// one.
std::string DescribeBatch(std::string_view script, const ScriptBatch& batch,
                          LineCounter* lines);

struct TryRequest {
  std::string data_source;
  std::string user;       ///< empty: the UID of the payload's settings
  bool user_given = false;
  std::string file;       ///< a packed executable or a script
};

/// Runs the batches of `request.file` against the data source in one
/// transaction and rolls it back, reporting on standard output. The exit
/// status: 0 every batch ran, 1 a batch failed, 2 nothing ran (no script, no
/// connection, or a driver that does not roll back every statement).
int TryScript(const TryRequest& request);
