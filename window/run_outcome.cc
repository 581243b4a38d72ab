// The outcome of a run as the log holds it once Close is shown.
#include "window/run_outcome.h"

namespace {

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

std::string RunOutcomeText(const std::vector<std::string>& lines_top_first) {
  size_t end = 0;
  while (end < lines_top_first.size() && !IsBlank(lines_top_first[end])) ++end;
  std::string outcome;
  for (size_t i = end; i-- > 0;) {
    outcome += lines_top_first[i];
    if (i > 0) outcome += '\n';
  }
  return outcome;
}
