// Trying a script on a database: the run's batches, cut by the run's cutter
// and sent through the run's database calls, in one transaction that is
// always rolled back, with a report of how each batch went.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "tools/driver_quirks.h"
#include "tools/executable_extent.h"
#include "tools/pack_commands.h"
#include "tools/pack_warnings.h"
#include "tools/password_input.h"
#include "tools/shown_text.h"
#include "update/close_connection.h"
#include "update/database.h"
#include "update/script_batches.h"

namespace {

// The run pauses this long after each batch that succeeds, and once more
// after the last batch.
constexpr double kRunPauseSeconds = 0.1;
constexpr size_t kSlowestShown = 5;
constexpr int kBarWidth = 30;

// Exit statuses.
constexpr int kAllRan = 0;
constexpr int kBatchFailed = 1;
constexpr int kNothingRan = 2;
constexpr int kInterrupted = 130;  // as a shell reports Ctrl-C

// Global: set by Ctrl-C. The batch that runs then is let finish, and the
// transaction is rolled back before the program ends. A second Ctrl-C ends
// the program at once: nothing was committed, and the database drops the
// open transaction with the connection.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
  std::signal(SIGINT, SIG_DFL);
}

std::string Format(const char* format, auto... values) {
  int size = std::snprintf(nullptr, 0, format, values...);
  std::string text(size_t(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

std::string DurationText(double seconds) {
  if (seconds < 10) return Format("%.3f s", seconds);
  if (seconds < 60) return Format("%.1f s", seconds);
  const long long whole = (long long)(seconds + 0.5);
  if (whole < 3600) return Format("%lld min %02lld s", whole / 60, whole % 60);
  return Format("%lld h %02lld min", whole / 3600, whole / 60 % 60);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

struct BatchTime {
  int64_t number = 0;
  double seconds = 0;
  std::string description;
};

// What the batches did, for the report at the end.
struct TryOutcome {
  int64_t count = 0;      // batches in the script, skipped ones included
  int64_t finished = 0;   // batches passed, run or skipped
  int64_t succeeded = 0;  // batches the run would pause after
  double work_seconds = 0;
  bool failed = false;
  std::vector<BatchTime> slowest;  // at most kSlowestShown, slowest first
};

// Keeps `time` among the slowest batches if it is one of them; a script may
// have millions of batches, so the others are not kept.
void NoteBatchTime(BatchTime time, std::vector<BatchTime>* slowest) {
  auto later = std::find_if(slowest->begin(), slowest->end(),
                            [&](const BatchTime& kept) {
                              return kept.seconds < time.seconds;
                            });
  if (later == slowest->end() && slowest->size() >= kSlowestShown) return;
  slowest->insert(later, std::move(time));
  if (slowest->size() > kSlowestShown) slowest->pop_back();
}

int FilledBar(const TryOutcome& outcome) {
  return int(outcome.finished * kBarWidth / outcome.count);
}

// The progress bar, redrawn in place: batch `number` is about to run.
void DrawBar(const TryOutcome& outcome, int64_t number, double elapsed) {
  const int filled = FilledBar(outcome);
  std::string bar(size_t(kBarWidth), '.');
  bar.replace(0, size_t(filled), size_t(filled), '#');
  std::string line = Format("\r[%s] batch %lld of %lld, %s elapsed", bar.c_str(),
                            (long long)number, (long long)outcome.count,
                            DurationText(elapsed).c_str());
  if (outcome.finished > 0)
    line += ", about " +
            DurationText(elapsed / double(outcome.finished) *
                         double(outcome.count - outcome.finished)) +
            " left";
  // Blanks over what a longer line before left behind.
  std::fputs((line + std::string(12, ' ')).c_str(), stdout);
  std::fflush(stdout);
}

void EndBar() {
  std::fputs("\n", stdout);
}

std::string ShownMessage(const std::string& message) {
  return message.empty() ? "(no message)" : ShownText(message);
}

// Runs the batches of `script` in order, as the run does, until one fails
// with a message or Ctrl-C is pressed.
TryOutcome RunBatches(std::string_view script, bool bar) {
  TryOutcome outcome;
  for (int64_t start = 1; start != 0; ++outcome.count)
    start = NextBatchStart(BatchAt(script, start));
  const auto began = std::chrono::steady_clock::now();
  LineCounter lines;
  // The bar is redrawn when it grows and otherwise every 100 ms, so that
  // many short batches do not wait for the terminal.
  int drawn_filled = -1;
  double drawn_at = 0;
  int64_t start = 1;
  do {
    if (g_interrupted) break;
    ScriptBatch batch = BatchAt(script, start);
    start = NextBatchStart(batch);
    const int64_t number = outcome.finished + 1;
    const std::string description = DescribeBatch(script, batch, &lines);
    const double elapsed = SecondsSince(began);
    if (bar && (FilledBar(outcome) != drawn_filled || elapsed - drawn_at >= 0.1)) {
      DrawBar(outcome, number, elapsed);
      drawn_filled = FilledBar(outcome);
      drawn_at = elapsed;
    }
    std::string note;
    double seconds = 0;
    if (!batch.skipped) {
      const auto batch_began = std::chrono::steady_clock::now();
      const bool ran = ExecuteBatch(std::string(batch.text));
      seconds = SecondsSince(batch_began);
      outcome.work_seconds += seconds;
      NoteBatchTime({number, seconds, description}, &outcome.slowest);
      if (ran) {
        ++outcome.succeeded;
      } else if (LastErrorText().empty()) {
        // As the run: a searched UPDATE or DELETE that touched no rows.
        note = "  (no rows touched; the run goes on)";
      } else {
        outcome.failed = true;
      }
    }
    if (outcome.failed) {
      if (bar) EndBar();
      std::printf("batch %lld of %lld FAILED, %s\n  the database's message: %s\n",
                  (long long)number, (long long)outcome.count,
                  description.c_str(), ShownMessage(LastErrorText()).c_str());
      return outcome;
    }
    ++outcome.finished;
    if (!bar)
      std::printf("batch %lld of %lld  %s  %s%s\n", (long long)number,
                  (long long)outcome.count,
                  batch.skipped ? "-" : DurationText(seconds).c_str(),
                  description.c_str(), note.c_str());
    std::fflush(stdout);
  } while (start != 0);
  if (bar) {
    DrawBar(outcome, outcome.finished, SecondsSince(began));
    EndBar();
  }
  return outcome;
}

void ReportTimes(const TryOutcome& outcome) {
  const double pauses = kRunPauseSeconds * double(outcome.succeeded + 1);
  if (outcome.failed) {
    std::printf("%s of work before the failure; the real run would stop there "
                "after about %s, pauses included\n",
                DurationText(outcome.work_seconds).c_str(),
                DurationText(outcome.work_seconds + pauses).c_str());
  } else if (g_interrupted && outcome.finished < outcome.count) {
    std::printf("interrupted after batch %lld of %lld: %s of work\n",
                (long long)outcome.finished, (long long)outcome.count,
                DurationText(outcome.work_seconds).c_str());
  } else {
    std::printf("all %lld batches ran: %s of work; the real run would take "
                "about %s with its 100 ms pauses\n",
                (long long)outcome.count,
                DurationText(outcome.work_seconds).c_str(),
                DurationText(outcome.work_seconds + pauses).c_str());
  }
  if (!outcome.slowest.empty()) std::printf("slowest batches:\n");
  for (const BatchTime& time : outcome.slowest)
    std::printf("  batch %lld  %s  %s\n", (long long)time.number,
                DurationText(time.seconds).c_str(), time.description.c_str());
}

// What the try learns of the real run from a packed file's settings; a
// plain script has none.
struct RealRun {
  bool packed = false;
  std::string transaction;  ///< the Transaction value, "Batch" when missing
  TransactionMode mode = TransactionMode::kBatch;
};

// The script and, from a packed file's settings, the user and the commit
// mode, as the run loads them. A file in an executable format is taken as a
// packed one.
bool LoadTry(const TryRequest& request, std::string* script, std::string* user,
             RealRun* real_run, std::string* err) {
  std::string why;
  if (!ReadRegularFile(request.file, kMaxPackedFileBytes, script, &why)) {
    *err = "cannot read " + why;
    return false;
  }
  *user = request.user;
  int64_t extent = 0;
  if (ExecutableExtent(*script, &extent, &why)) {
    std::string settings;
    if (!ReadPayloadAsLoaded(request.file, &settings, script, err)) return false;
    const SettingsFile file = ParseSettingsFile(settings);
    if (!request.user_given &&
        FindSetting(file, "DataBase", "UID", user) != SettingLookup::kFound)
      *user = kMissingSetting;
    real_run->packed = true;
    real_run->mode = FindTransactionMode(file, &real_run->transaction, nullptr);
    if (real_run->mode == TransactionMode::kUnknown) {
      *err = request.file + ": Transaction = \"" +
             ShownText(real_run->transaction) + "\" is " +
             TransactionModeText(real_run->mode);
      return false;
    }
    return true;
  }
  if (script->empty() || int64_t(script->size()) > kMaxPayloadBytes) {
    *err = request.file + (script->empty() ? " is empty" : " is 2 GiB or larger") +
           ": the run would report the script missing";
    return false;
  }
  *script = std::string(ScriptFromFileBytes(*script));
  return true;
}

// The driver's close outlasted its deadline, after the rollback: the
// program ends with `status` and the connection ends with it, which the
// database takes for a rollback of anything left open.
void DropConnection(void* status) {
  std::printf("the connection did not close within %d s: it is dropped as "
              "the program ends; nothing was committed\n",
              kCloseDeadlineMilliseconds / 1000);
  std::fflush(stdout);
  std::_Exit(*static_cast<int*>(status));
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "dbupdate-pack: %s\n", message.c_str());
  return kNothingRan;
}

}  // namespace

int TryScript(const TryRequest& request) {
  std::string script, user, err;
  RealRun real_run;
  if (!LoadTry(request, &script, &user, &real_run, &err)) return Refuse(err);
  if (script.empty()) {
    // The run loads such a script and finishes without a batch to run.
    std::printf("the script is empty before its first NUL byte: the run "
                "executes nothing, so there is nothing to try\n");
    return kAllRan;
  }
  // PostgreSQL's driver would wait on it without end, as in the run.
  if (FindDriverQuirks(script).copy_from_stdin)
    return Refuse(request.file +
                  " holds COPY ... FROM STDIN, which waits for data only psql "
                  "sends: nothing was run (see dbupdate-pack --list)");
  std::string password;
  const std::string as_user = user.empty() ? "" : " as " + user;
  const std::string prompt =
      "Password for " + request.data_source + as_user + ": ";
  if (!ReadPassword(prompt.c_str(), &password))
    return Refuse("no password was given");
  if (!InitDatabaseEnvironment())
    return Refuse("the ODBC environment cannot be prepared");
  const ConnectOutcome connected =
      OpenConnection(request.data_source, user, password);
  if (connected == ConnectOutcome::kUnusable)
    return Refuse("the login to " + request.data_source + as_user +
                  " was accepted, but the connection could not be used: " +
                  ShownMessage(LastErrorText()));
  if (connected != ConnectOutcome::kOpen)
    return Refuse("could not connect to " + request.data_source + as_user +
                  ": " + ShownMessage(LastErrorText()));
  std::string capability;
  if (!BeginTransaction(&capability)) {
    const std::string error = LastErrorText();
    CloseAllConnections();
    if (!error.empty())
      return Refuse("cannot begin a transaction on " + request.data_source +
                    ": " + ShownText(error));
    return Refuse(
        "the driver of " + request.data_source +
        " answers SQL_TXN_CAPABLE with " +
        (capability.empty() ? "nothing" : capability) +
        ", not SQL_TC_ALL: it does not roll back every statement (data "
        "definitions such as CREATE TABLE may commit), so a try could leave "
        "changes behind. Nothing was run. Run the file against a throw-away "
        "copy of the database instead.");
  }

  const auto transaction_began = std::chrono::steady_clock::now();
  std::printf("trying %s on %s; everything is rolled back at the end\n",
              ShownText(request.file).c_str(),
              ShownText(request.data_source + as_user).c_str());
  if (real_run.packed)
    std::printf("the real run: Transaction = %s, %s\n",
                ShownText(real_run.transaction).c_str(),
                TransactionModeText(real_run.mode));
  else
    std::printf("the real run: a plain script has no settings; packed with "
                "Transaction = Script it is one transaction, otherwise each "
                "batch is committed as it runs\n");
  std::fflush(stdout);
  g_interrupted = 0;
  std::signal(SIGINT, OnInterrupt);
  const TryOutcome outcome = RunBatches(script, StandardOutputIsTerminal());
  ReportTimes(outcome);
  const bool rolled_back = RollBackTransaction();
  const double open_seconds = SecondsSince(transaction_began);
  if (rolled_back) {
    std::printf("rolled back: nothing was changed\n");
  } else {
    std::printf("the rollback failed: %s\nnothing was committed: the database "
                "drops the open transaction when the connection ends\n",
                ShownMessage(LastErrorText()).c_str());
  }
  if (real_run.mode == TransactionMode::kScript)
    std::printf("the transaction stayed open for %s; the real run holds it, "
                "and its locks, that long and through its 100 ms pauses too\n",
                DurationText(open_seconds).c_str());
  std::fflush(stdout);
  int status = g_interrupted ? kInterrupted
               : outcome.failed ? kBatchFailed
                                : kAllRan;
  CloseConnectionWithDeadline(DropConnection, &status);
  std::signal(SIGINT, SIG_DFL);
  return status;
}
