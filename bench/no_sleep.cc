// Preloaded into the tool by bench_progress_updates: the worker's pause after
// each batch (std::this_thread::sleep_for, which calls nanosleep) returns at
// once, so a run's time is the batches and their progress updates alone.
#include <time.h>

extern "C" int nanosleep(const timespec*, timespec*) { return 0; }
