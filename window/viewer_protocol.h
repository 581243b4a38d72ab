// The messages between the program and its window viewer over their socket
// pair: a fixed header and the bytes of one text or picture. Shared by the
// program's side and the viewer's, which carries its own copy in the module.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

enum class ViewerOp : uint32_t {
  // Program to viewer; each is answered with kAnswer in order, except
  // kRunEventLoop, which is answered with kLoopEnded once the loop ends.
  kCreateWindow,  // x, y, width, height; text: caption. Answer: 1 made, 0 not
  kCreateList,    // id, x, y, width, height, font points; text: font face
  kCreatePicture, // id, x, y, width, height, bitmap width; text: RGB rows
  kCreateButton,  // id, x, y, width, height, font points; text: label \0 face
  kHideControl,   // id
  kRunEventLoop,
  kListInsert,    // id, index; text
  kListReplace,   // id, index; text
  kShowControl,   // id
  kPing,          // whether the viewer still answers
  kDestroyWindow, // the viewer ends after answering
  // Viewer to program.
  kAnswer,
  kLoopEnded,
};

struct ViewerMessage {
  ViewerOp op = ViewerOp::kAnswer;
  int32_t args[8] = {};
  std::string text;
};

enum class ViewerIo { kDone, kClosed, kTimedOut };

/// Writes `message` whole; waits for room until `deadline`. Never raises
/// SIGPIPE: a viewer or program that is gone reads as kClosed.
ViewerIo WriteViewerMessage(int socket, const ViewerMessage& message,
                            std::chrono::steady_clock::time_point deadline);
/// Reads one whole message, waiting until `deadline` for it (for ever when
/// it is time_point::max()). A text longer than `max_text`, or one that
/// cannot be held in memory, reads as kClosed: the stream is broken.
ViewerIo ReadViewerMessage(int socket, ViewerMessage* message,
                           std::chrono::steady_clock::time_point deadline,
                           uint32_t max_text);

/// The longest text either side sends: a picture of the window's size is
/// far below it.
inline constexpr uint32_t kViewerMaxText = 64u << 20;
