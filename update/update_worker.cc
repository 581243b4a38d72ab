// The update run: no script, no environment, no connection, success or a
// failed batch, each reported in the log before the Close button is shown.
// With Transaction = Script the batches run in one transaction, committed at
// the end or taken back at the first failure.
#include "update/update_worker.h"

#include <string>
#include <string_view>

#include "app/log.h"
#include "app/program_main.h"
#include "app/run_state.h"
#include "payload/settings_file.h"
#include "platform/thread.h"
#include "update/close_connection.h"
#include "update/database.h"
#include "update/script_batches.h"
#include "update/stored_password.h"

namespace {

constexpr int kProgressLine = 1;

void PauseAfterBatch() {
  PauseMilliseconds(100);
}

std::string ProgressText(int percent) {
  return "Update at " + std::to_string(percent) + " %";
}

// Rewrites the progress line when `percent` differs from the figure it shows,
// `shown`: a figure written again would change nothing on the screen, yet
// cost the console a line and the window a round trip, batch after batch.
void ShowProgress(int percent, int* shown) {
  if (percent == *shown) return;
  *shown = percent;
  ReplaceLogLine(kProgressLine, ProgressText(percent));
}

// Connects with the primary stored password and, when that is refused, once
// with the fallback one. The password from the settings file is never used.
// A connection that took the password but cannot be used is not a refusal:
// the other password would make no difference.
// Each deciphered password is wiped as soon as its attempt is over: nothing
// the run holds afterwards (a core file, a reader of its memory) shows it.
ConnectOutcome ConnectWithStoredPasswords(RunState& run) {
  ConnectOutcome outcome = ConnectOutcome::kRefused;
  for (const char* stored : {PrimaryStoredPassword, FallbackStoredPassword}) {
    std::string deciphered = DecodeStoredPassword(stored);
    WipeText(&run.DbPassword);
    run.DbPassword.assign(deciphered);  // a copy: `deciphered` is wiped below
    WipeText(&deciphered);
    outcome = OpenConnection(run.DbName, run.DbUser, run.DbPassword);
    WipeText(&run.DbPassword);
    run.ConnectResult = outcome == ConnectOutcome::kOpen;
    if (outcome != ConnectOutcome::kRefused) break;
  }
  return outcome;
}

// The steps of a run in one transaction (Transaction = Script). The commit
// or rollback ends the transaction before the run ends and the connection is
// closed.

// Refuses a Transaction value that is neither "Batch" nor "Script"; before
// anything is connected, so nothing runs.
bool AcceptTransactionMode(const RunState& run, TransactionMode* mode) {
  *mode = TransactionModeOf(run.Transaction);
  if (*mode != TransactionMode::kUnknown) return true;
  AddLogLine("Transaction = \"" + run.Transaction +
             "\" in script.ini is neither Batch nor Script: nothing was run.");
  return false;
}

// Turns auto-commit off, provided the driver takes back every statement, data
// definitions included; otherwise says why nothing runs.
bool BeginScriptTransaction() {
  std::string capability;
  if (BeginTransaction(&capability)) return true;
  const std::string error = LastErrorText();
  if (!error.empty())
    AddLogLine("Could not begin the transaction for the script: " + error);
  else
    AddLogLine("This database cannot take back every statement of a script "
               "(its driver answers " +
               (capability.empty() ? std::string("nothing") : capability) +
               ", not SQL_TC_ALL): nothing was run.");
  return false;
}

// Rolls the script's transaction back after a failure, and writes the line
// that says what the database holds now. A connection that broke is rolled
// back by the server, which drops its open transaction.
void TakeBackScriptTransaction() {
  bool lost = ConnectionLost();
  const bool rolled_back = RollBackTransaction();
  const std::string error = LastErrorText();
  lost = lost || (!rolled_back && ConnectionLost());
  if (lost)
    AddLogLine("The connection to the database was lost: nothing of the "
               "update was committed, the database is as it was before.");
  else if (rolled_back)
    AddLogLine("Every batch was taken back: the database is as it was before "
               "the update.");
  else
    AddLogLine("The batches could not be taken back: " + error +
               "; nothing of the update was committed, and the database "
               "drops the transaction when the connection ends.");
}

// Commits the script's transaction; true when it is committed. A failed
// commit is reported with the database's message and what became of the
// batches. A connection lost at the commit may have lost the answer, not the
// commit: the database then holds the update whole or not at all.
bool CommitScriptTransaction() {
  if (CommitTransaction()) return true;
  AddLogLine("The update could not be committed: " + LastErrorText());
  if (ConnectionLost())
    AddLogLine("The connection to the database was lost at the commit: the "
               "update was committed whole or not at all; check the "
               "database to see which.");
  else
    TakeBackScriptTransaction();
  return false;
}

// Runs the batches in order until one fails with a message; then sets
// ScriptStatus to 0 and returns that batch. A failure without a message (an
// UPDATE that matched no rows) does not stop the run.
std::string RunBatches(RunState& run, int* shown_progress) {
  // One batch at a time, so memory does not grow with the number of batches.
  int64_t start = 1;
  do {
    ScriptBatch batch = BatchAt(run.ScriptText, start);
    start = NextBatchStart(batch);
    ShowProgress(batch.progress, shown_progress);
    if (batch.skipped) continue;
    std::string batch_text(batch.text);
    if (ExecuteBatch(batch_text)) {
      PauseAfterBatch();
      continue;
    }
    std::string batch_error = LastErrorText();
    if (batch_error.empty()) continue;
    run.ScriptStatus = 0;
    AddLogLine(batch_error);
    AddLogLine("Script Error : ");
    return batch_text;
  } while (start != 0);
  return "";
}

void RunUpdate(RunState& run) {
  if (!run.StopReason.empty()) {
    AddLogLine(run.StopReason);
    AddLogLine("Nothing was run.");
    return;
  }
  if (run.ScriptStatus != 1) {
    AddLogLine("Error : Please contact Orvanel");
    AddLogLine("Script File not found !");
    AddLogLine(TimeOfDayText());
    return;
  }
  TransactionMode mode;
  if (!AcceptTransactionMode(run, &mode)) return;
  const bool one_transaction = mode == TransactionMode::kScript;
  if (!InitDatabaseEnvironment()) return;
  const ConnectOutcome connected = ConnectWithStoredPasswords(run);
  if (connected == ConnectOutcome::kUnusable)
    AddLogLine("The login to " + run.DbName +
               " was accepted, but the connection could not be used: " +
               LastErrorText());
  if (connected != ConnectOutcome::kOpen) {
    AddLogLine("Could not connect to database.");
    // Why the last login was refused, so that a missing driver does not
    // read like a wrong password.
    const std::string reason = LastErrorText();
    if (connected == ConnectOutcome::kRefused && !reason.empty())
      AddLogLine(reason);
    return;
  }
  AddLogLine("Connected to " + run.DbName);
  if (one_transaction && !BeginScriptTransaction()) return;
  AddLogLine("Update started : " + TimeOfDayText());
  int shown_progress = 0;
  AddLogLine(ProgressText(shown_progress));
  AddLogLine(" ");

  std::string failed_batch = RunBatches(run, &shown_progress);
  PauseAfterBatch();
  if (run.ScriptStatus != 1) {
    AddLogLine(failed_batch);
    if (one_transaction) TakeBackScriptTransaction();
  } else if (!one_transaction || CommitScriptTransaction()) {
    ShowProgress(100, &shown_progress);
    AddLogLine("Database update finished!");
  }
}

// The close of the connection outlasted its deadline, on a driver that keeps
// it for ever: the log is complete, so Close is shown and the program ends
// without waiting for this thread; the server drops the connection with the
// process. The main thread learns it first, since Close may end its wait.
void LeaveCloseBehind(void*) {
  LeaveWorkerBehind();
  ShowCloseButton();
}

}  // namespace

void UpdateWorker() {
  RunUpdate(g_run_state);
  // Before Close is shown, so that a program ended by it has nothing left
  // open; a connection that was never opened closes at once.
  if (CloseConnectionWithDeadline(LeaveCloseBehind, nullptr)) ShowCloseButton();
}
