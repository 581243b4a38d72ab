// Reading a window as a screen reader does, over the accessibility bus
// (AT-SPI): a private session bus for the test program, the tool's parts
// found by role and name, a list's lines, a button's default state, its
// action, and the announcements the tool makes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/xvfb_display.h"

/// Starts a session bus of the test program's own for `display` (the
/// accessibility bus is started by it on demand) and connects this process
/// to it; the tools started afterwards inherit DBUS_SESSION_BUS_ADDRESS.
/// false, with `err`, on failure. Once per process.
bool StartScreenReader(const XvfbDisplay& display, std::string* err);
/// Stops the session bus and what it started.
void StopScreenReader();

/// A part of the tool's window; opaque.
struct ScreenReaderPart {
  void* accessible = nullptr;
};

/// The part of the newest application named `application` with `role` (an
/// AT-SPI role name such as "table", "push button", "image") and `name`,
/// waiting up to a minute for it; empty when none appeared.
ScreenReaderPart FindPart(const std::string& application, const std::string& role,
                          const std::string& name);
/// Lets go of a part found.
void ReleasePart(ScreenReaderPart* part);
/// The text of every row of a table's first column, top first.
std::vector<std::string> TableLines(const ScreenReaderPart& table);
/// The part's states by AT-SPI name ("showing", "is-default", ...).
bool HasState(const ScreenReaderPart& part, const std::string& state);
/// Carries out the part's first action ("click" for a button).
bool DoFirstAction(const ScreenReaderPart& part);

/// From now on, collects the texts of the announcements made on the bus.
void ListenForAnnouncements();
/// Waits up to a minute for the next announcement; "" when none came.
std::string NextAnnouncement();
