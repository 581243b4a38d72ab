// What the end-to-end tests share: the built tools, the tests' databases, and
// packing and starting a distributable as a user would.
#pragma once

#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "tests/support/test_databases.h"

/// The lines a console run writes, one per line operation, in call order
/// (a last line without its line feed too).
std::vector<std::string> OutputLines(const std::string& out);

/// Writes script.ini for `source` and `user`, followed by `more_settings`
/// lines, and, unless `script` is null, script.sql into `dir`, packs them onto
/// the built tool as `dir`/name and returns its path, with the server behind
/// `source` running; "" with `err` on failure.
std::string PackDistributable(const std::string& dir, const std::string& name,
                              const std::string& source, const std::string& user,
                              const char* script, std::string* err,
                              const std::string& more_settings = "");

/// Options that start `exe` with no arguments as a user would, with `tmpdir`
/// as its TMPDIR and the tests' ODBC sources; no display unless `display`.
ProcessOptions DistributableRun(const std::string& exe, const std::string& tmpdir,
                                const std::string& display = "");

/// Starts `run` as StartProcess does, with its standard output and error
/// going to the files `out` and `err`, to be read once it has ended.
pid_t StartWithOutputInFiles(const ProcessOptions& run, const std::string& out,
                             const std::string& err);

/// Makes every thread that the tool itself starts fail to start (EAGAIN),
/// through a preloaded library.
void FailThreadStarts(ProcessOptions* run);
/// Preloads `library` into the tool (LD_PRELOAD), sanitizer builds included.
void PreloadIntoTool(ProcessOptions* run, const char* library);

/// Each successful batch is followed by a 100 ms pause, so this many batches
/// keep a run going for a few seconds.
inline constexpr int kSlowBatches = 30;

/// A script that makes `table` and adds kSlowBatches rows, one a batch; with
/// `fail_at_end` a last batch fails.
std::string SlowScript(const std::string& table, bool fail_at_end = false);

/// The number of rows in `table` of the SQLite source; -1 when unreadable.
int SqliteRowCount(const std::string& table);

/// Polls until `table` of the SQLite source holds `rows` rows or more, or
/// about a minute has passed.
void WaitForSqliteRows(const std::string& table, int rows);

/// Drops `table` of the data source named `source` if it exists, so that a
/// test that makes it can run again in the same process.
bool DropTestTable(const std::string& source, const std::string& table,
                   std::string* err);
