// What a window says to assistive technologies when a run is over: the run's
// outcome, read from the log as it then stands.
#pragma once

#include <string>
#include <vector>

/// The lines written after the last blank one (the blank line stands above
/// the progress line), oldest first, one per line: "Database update
/// finished!", or a failure with its message. Without a blank line, the
/// whole log. `lines_top_first` is the log as shown, newest line first.
std::string RunOutcomeText(const std::vector<std::string>& lines_top_first);
