// The progress log as the update run sees it: lines added at the top of the
// log list, the progress line rewritten in place, the Close button shown, and
// the time of day. These are the only ways in which the worker reaches the window.
#pragma once

#include <string>

/// Control identifiers of the main window.
constexpr int kBannerImageId = 0;
constexpr int kLogListId = 1;
constexpr int kCloseButtonId = 3;

/// Inserts text as line 0 of the log list; every line moves down by one.
void AddLogLine(const std::string& text);
/// Replaces the line at index in place; nothing happens when there is none.
void ReplaceLogLine(int index, const std::string& text);
/// Makes the Close button visible.
void ShowCloseButton();
/// The local time of day as HH:MM:SS.
std::string TimeOfDayText();

/// The backend that the log operations use; null (the default) makes them do
/// nothing, as for a window that could not be created.
void SetLogWindow(const struct WindowBackend* backend);
