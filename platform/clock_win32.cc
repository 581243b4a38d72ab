// The local clock over GetLocalTime.
#include <windows.h>

#include "platform/clock.h"

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  return {local.wHour, local.wMinute, local.wSecond};
}
