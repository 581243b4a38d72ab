// Closing the connection on the thread that ran its batches, with a deadline
// for a driver whose close never returns.
#pragma once

/// How long a close may take before the caller's `past_deadline` runs.
inline constexpr int kCloseDeadlineMilliseconds = 5000;

/// Closes the open connection (CloseAllConnections) on the calling thread:
/// a driver may keep a lock for the thread that ran the batches, which a
/// close on any other thread waits for for ever. When the close has not
/// returned within kCloseDeadlineMilliseconds, `past_deadline(argument)` is
/// called on a thread of its own, and this call may never return. True when
/// the close returned in time; false when `past_deadline` ran.
bool CloseConnectionWithDeadline(void (*past_deadline)(void* argument),
                                 void* argument);
