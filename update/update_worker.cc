// The update run: no script, no environment, no connection, success or a
// failed batch, each reported in the log before the Close button is shown.
#include "update/update_worker.h"

#include <string>
#include <string_view>

#include "app/log.h"
#include "app/program_main.h"
#include "app/run_state.h"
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
  AddLogLine("Update started : " + TimeOfDayText());
  int shown_progress = 0;
  AddLogLine(ProgressText(shown_progress));
  AddLogLine(" ");

  std::string failed_batch = RunBatches(run, &shown_progress);
  PauseAfterBatch();
  if (run.ScriptStatus == 1) {
    ShowProgress(100, &shown_progress);
    AddLogLine("Database update finished!");
  } else {
    AddLogLine(failed_batch);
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
