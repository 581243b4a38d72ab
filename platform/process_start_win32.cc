// The process at start, on Windows: a windowed program has no standard
// streams to guard and no broken-pipe or hang-up signal to outlive.
#include "platform/process_start.h"

void PrepareProcessStart() {}

// No viewer is forked here, and Windows writes no core file; the system has
// no per-process switch that keeps the user's other programs out.
void ClosePrivateMemory() {}
