// The process at start, on Windows: a windowed program has no standard
// streams to guard and no broken-pipe or hang-up signal to outlive.
#include "platform/process_start.h"

void PrepareProcessStart() {}
