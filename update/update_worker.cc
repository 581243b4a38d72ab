// Stand-in until the database layer lands: reports that there is no script.
#include "update/update_worker.h"

#include "app/log.h"

void UpdateWorker() {
  AddLogLine("Error : Please contact Orvanel");
  AddLogLine("Script File not found !");
  AddLogLine(TimeOfDayText());
  ShowCloseButton();
}
