// The local clock, read as hour, minute and second.
#pragma once

struct TimeOfDay {
  int hour = 0;  ///< 0 to 23
  int minute = 0;
  int second = 0;
};

/// The local time of day now.
TimeOfDay LocalTimeOfDay();
