// Servers for tests that must listen on a loopback TCP port: the server binds
// the port itself, and when another process holds it already the server is
// started again on another port, instead of a port being picked beforehand and
// hoped to stay free.
#pragma once

#include <functional>
#include <string>

enum class ServerStart { kStarted, kPortTaken, kFailed };

/// Calls `start` with ports picked at random below the range Linux hands out
/// for outgoing connections, until it returns other than kPortTaken (20 tries
/// at most). The port the server started on, or 0.
int StartOnLoopbackPort(const std::function<ServerStart(int port)>& start);

/// Whether a server's log tells that it could not bind its port because
/// another process holds it.
bool LogSaysPortTaken(const std::string& log);
