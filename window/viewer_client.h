// The program's side of the window viewer (see window.h): starting the
// viewer process and how long its answers may take.
#pragma once

#include <cstdint>

/// Starts the viewer: a child process, forked from this one, that loads the
/// GTK window module and serves the window over a socket pair. Call on the
/// main thread before any other thread exists. false when it cannot be
/// started; the viewer's own failure to open a display shows later, as the
/// console taking over at create_window.
bool StartWindowViewer();

/// How long the viewer may take to answer before it counts as gone.
inline constexpr int kViewerReplySeconds = 30;
/// An answer later than this is slow; a viewer that is slow this many times
/// in a row, or whose slow answers add up to kViewerSlowTotalSeconds, counts
/// as gone too, so that a slow viewer holds a run up by a bounded time.
inline constexpr int kViewerSlowReplySeconds = 2;
inline constexpr int kViewerSlowRepliesInARow = 3;
inline constexpr int kViewerSlowTotalSeconds = 20;
/// The longest text the program reads from the viewer: its answers are
/// short.
inline constexpr uint32_t kViewerMaxAnswerText = 1u << 20;
