// Statements that each database's own client runs but that one of the tested
// ODBC drivers refuses or runs otherwise, found in a script before it ships.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DriverQuirks {
  /// "batch N, line L: ..." for each shape found, naming the driver it
  /// breaks on and what to write instead.
  std::vector<std::string> warnings;
  /// A COPY ... FROM STDIN was found: it waits for data no ODBC driver sends.
  bool copy_from_stdin = false;
};

/// Reads `script` (as the run takes it) batch by batch, as the run cuts it,
/// past strings, quoted names and dollar-quoted bodies.
DriverQuirks FindDriverQuirks(std::string_view script);
