// What the process makes sure of before anything else runs: standard streams
// that are open, and the signals a run must outlive; and, once the viewer is
// started, that no other process can look into it.
#pragma once

/// Opens the null device on any of standard input, output and error that is
/// closed, so that no later file takes its number and receives the log.
/// Ignores broken pipes and terminal hang-ups: a run goes on when whoever
/// watched it goes away. Interrupt and termination keep ending the process.
void PrepareProcessStart();

/// Makes the process non-dumpable: no other process of the user (the viewer
/// included) can read its memory, attach to it or take its descriptors, such
/// as the database connection's socket, and it leaves no core file. Called
/// once the viewer is forked, which keeps its own attribute.
void ClosePrivateMemory();
