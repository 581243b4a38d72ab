// What in a payload's settings and script will surprise at run time: the
// packer warns about it without refusing to pack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Missing group "DataBase", or missing "DBName" or "UID" in it.
std::vector<std::string> SettingsWarnings(std::string_view settings);

/// An empty script, NUL bytes (the run ends the script at the first), a first
/// line "go" that separates nothing, and separator lines that are not a plain
/// "go", each with its line number.
std::vector<std::string> ScriptWarnings(std::string_view script);

/// For a script run as one transaction (Transaction = Script): every line
/// that ends the run's transaction or begins one of its own (COMMIT,
/// ROLLBACK, BEGIN TRAN, BEGIN TRANSACTION, BEGIN WORK, START TRANSACTION,
/// and END alone on its line), each with its batch and line number and what
/// it does to the promise that a failure takes back every batch.
std::vector<std::string> ScriptTransactionWarnings(std::string_view script);

/// Where line numbers have been counted up to in a text, so that numbering
/// positions in increasing order reads the text once.
struct LineCounter {
  size_t offset = 0;
  int64_t line = 1;
};

/// The 1-based line of the byte at 0-based `offset`; lines end at line feeds.
/// Counted on from `counter`, which moves to `offset`; an offset before the
/// counter's is counted from the start.
int64_t LineNumberAt(std::string_view text, size_t offset, LineCounter* counter);

/// The line that begins at `offset`, without its line break.
std::string_view LineAt(std::string_view text, size_t offset);
