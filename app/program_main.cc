// Start-up, event loop and shutdown, in the fixed order the program follows.
#include "app/program_main.h"

#include "app/log.h"
#include "app/run_state.h"
#include "payload/extract_payload.h"
#include "update/update_worker.h"

int ProgramMain() {
  ClearRunState();
  ExtractPayload();
  UpdateWorker();
  return 0;
}
