// Framing of viewer messages on a stream socket: a 40-byte header (op, eight
// arguments, text length), then the text.
#include "window/viewer_protocol.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHeaderSize = 4 * 10;

// Waits until `socket` is ready for `events` or `deadline` passes.
ViewerIo WaitReady(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return ViewerIo::kTimedOut;
      timeout = int(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd ready = {socket, events, 0};
    int got = poll(&ready, 1, timeout);
    if (got > 0) return ViewerIo::kDone;  // an error or hang-up shows in the I/O
    if (got < 0 && errno != EINTR) return ViewerIo::kClosed;
  }
}

ViewerIo WriteAll(int socket, const char* bytes, size_t size,
                  Clock::time_point deadline) {
  while (size > 0) {
    ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      size -= size_t(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ViewerIo ready = WaitReady(socket, POLLOUT, deadline);
      if (ready != ViewerIo::kDone) return ready;
      continue;
    }
    return ViewerIo::kClosed;  // EPIPE, ECONNRESET and the like
  }
  return ViewerIo::kDone;
}

// A deadline that passes once part of the bytes have come leaves the stream
// cut inside a message: that reads as kClosed, as nothing can follow it.
ViewerIo ReadAll(int socket, char* bytes, size_t size,
                 Clock::time_point deadline, bool first) {
  const size_t whole = size;
  while (size > 0) {
    ssize_t got = recv(socket, bytes, size, MSG_DONTWAIT);
    if (got > 0) {
      bytes += got;
      size -= size_t(got);
      continue;
    }
    if (got == 0) return ViewerIo::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ViewerIo ready = WaitReady(socket, POLLIN, deadline);
      if (ready == ViewerIo::kTimedOut && !(first && size == whole))
        return ViewerIo::kClosed;
      if (ready != ViewerIo::kDone) return ready;
      continue;
    }
    return ViewerIo::kClosed;
  }
  return ViewerIo::kDone;
}

}  // namespace

ViewerIo WriteViewerMessage(int socket, const ViewerMessage& message,
                            Clock::time_point deadline) {
  uint32_t header[10];
  header[0] = uint32_t(message.op);
  std::memcpy(&header[1], message.args, sizeof message.args);
  header[9] = uint32_t(message.text.size());
  std::string frame(reinterpret_cast<const char*>(header), kHeaderSize);
  frame += message.text;
  return WriteAll(socket, frame.data(), frame.size(), deadline);
}

ViewerIo ReadViewerMessage(int socket, ViewerMessage* message,
                           Clock::time_point deadline, uint32_t max_text) {
  uint32_t header[10];
  ViewerIo io = ReadAll(socket, reinterpret_cast<char*>(header), kHeaderSize,
                        deadline, /*first=*/true);
  if (io != ViewerIo::kDone) return io;
  const uint32_t size = header[9];
  if (size > std::min(max_text, kViewerMaxText)) return ViewerIo::kClosed;
  message->op = ViewerOp(header[0]);
  std::memcpy(message->args, &header[1], sizeof message->args);
  message->text.clear();
  if (size == 0) return ViewerIo::kDone;
  // Memory that cannot be had is a broken stream, not the end of the process.
  char* bytes = static_cast<char*>(std::malloc(size));
  if (!bytes) return ViewerIo::kClosed;
  io = ReadAll(socket, bytes, size, deadline, /*first=*/false);
  if (io == ViewerIo::kDone) message->text.assign(bytes, size);
  std::free(bytes);
  return io;
}
