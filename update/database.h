// The database layer: one ODBC environment, one connection slot and the text
// of the last failure, over the driver manager's ANSI entry points. The only
// part of the program that talks ODBC.
#pragma once

#include <string>

/// Prepares the process's ODBC environment (ODBC 3 behaviour), opening the
/// driver manager on the first call. Returns the environment handle, or null
/// on failure (a handle made half way is freed); a driver manager that cannot
/// be loaded is named, with the package to install, in one line on standard
/// error. The handle is never freed. Later calls return the environment made
/// by the first successful one.
void* InitDatabaseEnvironment();

/// What became of a login.
enum class ConnectOutcome {
  kOpen,      ///< the connection is open
  kRefused,   ///< no connection: the login failed or never reached the driver
  kUnusable,  ///< the login was accepted, but the connection refused the
              ///< statement it needs, so it was closed again
};

/// Opens the one connection, closing an open one first. Clears the error
/// text; on a refused login or an unusable connection it holds the driver's
/// reason or, without one, the failed call, never the password (each
/// occurrence, and any PWD= or PASSWORD= value, reads "********"). kRefused
/// at once, with the error text untouched, before the environment is ready.
ConnectOutcome OpenConnection(const std::string& data_source,
                              const std::string& user,
                              const std::string& password);

/// Executes `sql` as one statement on the open connection's statement
/// handle and collects every result it gives; true when all of them succeed
/// (with or without information). A searched UPDATE or DELETE that affects no
/// rows is a failure whose error text is normally empty. Any other failure
/// leaves a non-empty error text: the driver's message or, when it gives
/// none, the call, return code and SQLSTATE. The handle's cursor is closed
/// afterwards, whatever the outcome. Without an open connection: false, error
/// text untouched.
bool ExecuteBatch(const std::string& sql);

/// Begins a transaction on the open connection that lasts until
/// RollBackTransaction, provided the driver says every statement, data
/// definitions included, is rolled back (SQLGetInfo's SQL_TXN_CAPABLE answers
/// SQL_TC_ALL): then auto-commit is turned off on this connection alone.
/// `capability` gets the driver's answer by name ("SQL_TC_DDL_COMMIT"), or ""
/// when it gives none. False, with auto-commit as it was, for any other
/// answer (error text empty) or a failed call (error text says why).
bool BeginTransaction(std::string* capability);

/// Rolls back the open connection's transaction. False, with the error text
/// saying why, when the driver does not (a connection that broke, for one).
bool RollBackTransaction();

/// Commits the open connection's transaction. False, with the error text
/// saying why, when the driver does not: a constraint checked only at the
/// commit, or a connection that broke.
bool CommitTransaction();

/// Whether the open connection is known to be gone, asked right after a
/// failure: its SQLSTATE is of class 08 (connection exception), or the
/// driver says the connection is dead. A server drops the open transaction
/// of such a connection.
bool ConnectionLost();

/// A copy of the message of the last failure; "" when none is stored.
std::string LastErrorText();

/// Closes the open connection, if any, ignoring the driver's results. The
/// environment stays.
void CloseAllConnections();
