// What the process makes sure of before anything else runs: standard streams
// that are open, and the signals a run must outlive.
#pragma once

/// Opens the null device on any of standard input, output and error that is
/// closed, so that no later file takes its number and receives the log.
/// Ignores broken pipes and terminal hang-ups: a run goes on when whoever
/// watched it goes away. Interrupt and termination keep ending the process.
void PrepareProcessStart();
