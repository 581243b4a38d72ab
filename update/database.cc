// The database layer over the driver manager's ODBC 3 ANSI entry points: its
// few module-level values, and one way of recording what went wrong.
#include "update/database.h"

// First: it brings what sql.h needs on every platform.
#include "update/odbc_library.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "platform/utf8.h"

namespace {

// Global: the driver manager's entry points, loaded by the first
// InitDatabaseEnvironment; null until then and when they cannot be had.
const OdbcLibrary* g_odbc = nullptr;
bool g_odbc_tried = false;

// Global: the process's environment, allocated once and never freed.
SQLHENV g_environment = SQL_NULL_HENV;

// Global: the one connection slot. The statement handle made right after
// connecting stays with the connection and runs every batch.
struct DatabaseConnection {
  bool open = false;
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLHSTMT statement = SQL_NULL_HSTMT;
};
DatabaseConnection g_connection;

// Global: the text of the last failure; empty when nothing is stored.
std::string g_error_text;
// Global: the SQLSTATE of the last failure's first diagnostic record; empty
// when it had none.
std::string g_error_state;

// Messages are read through a buffer of this size, so at most 8191 bytes of
// one are kept.
constexpr SQLSMALLINT kMessageBufferSize = 8192;

bool IsSuccess(SQLRETURN code) { return code == SQL_SUCCESS; }
bool IsSuccessWithOrWithoutInfo(SQLRETURN code) {
  return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO;
}

struct NamedReturnCode {
  SQLRETURN code;
  const char* name;
};

// The codes a failed call can return.
constexpr NamedReturnCode kFailureCodes[] = {
    {SQL_SUCCESS_WITH_INFO, "SQL_SUCCESS_WITH_INFO"},
    {SQL_STILL_EXECUTING, "SQL_STILL_EXECUTING"},
    {SQL_ERROR, "SQL_ERROR"},
    {SQL_INVALID_HANDLE, "SQL_INVALID_HANDLE"},
    {SQL_NEED_DATA, "SQL_NEED_DATA"},
    {SQL_NO_DATA, "SQL_NO_DATA"},
};

std::string ReturnCodeText(SQLRETURN code) {
  std::string number = std::to_string(code);
  for (const NamedReturnCode& named : kFailureCodes)
    if (named.code == code)
      return std::string(named.name) + " (" + number + ")";
  return number;
}

// The length of `text`, cut at the buffer's end, without a final character
// of which only the first bytes were kept, provided that everything before it
// is valid UTF-8: such a message is shown as UTF-8, not as Latin-1. Any
// other text keeps its length.
size_t Utf8CutLength(std::string_view text) {
  char32_t code_point;
  size_t at = 0;
  for (size_t length; at < text.size(); at += length)
    if ((length = DecodeUtf8(text, at, &code_point)) == 0) break;
  if (at == text.size()) return at;
  // What is left must be a lead byte announcing more bytes than are left,
  // followed only by continuation bytes.
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t wanted = lead >= 0xF0 && lead <= 0xF4   ? 4
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                                                       : 0;
  if (text.size() - at >= wanted) return text.size();
  for (size_t next = at + 1; next < text.size(); ++next)
    if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80)
      return text.size();
  return at;
}

// Stores the message of the first diagnostic record of `handle` after `call`
// returned `code`. A failure the driver gives no message for is described by
// the call, its return code and the record's SQLSTATE, so that it is never
// mistaken for a quiet one; only SQL_NO_DATA (a searched UPDATE or DELETE
// that touched no rows) may leave the text empty.
void RecordErrorText(SQLSMALLINT handle_type, SQLHANDLE handle,
                     const char* call, SQLRETURN code) {
  SQLCHAR message[kMessageBufferSize] = {0};
  SQLSMALLINT length = 0;
  g_odbc->GetDiagField(handle_type, handle, 1, SQL_DIAG_MESSAGE_TEXT, message,
                       kMessageBufferSize, &length);
  message[kMessageBufferSize - 1] = 0;
  g_error_text = reinterpret_cast<const char*>(message);
  if (g_error_text.size() == size_t(kMessageBufferSize - 1))
    g_error_text.resize(Utf8CutLength(g_error_text));
  SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
  g_odbc->GetDiagField(handle_type, handle, 1, SQL_DIAG_SQLSTATE, state,
                       sizeof state, &length);
  state[SQL_SQLSTATE_SIZE] = 0;
  g_error_state = reinterpret_cast<const char*>(state);
  if (!g_error_text.empty() || code == SQL_NO_DATA) return;

  g_error_text =
      std::string(call) + " failed with return code " + ReturnCodeText(code);
  if (state[0])
    g_error_text +=
        ", SQLSTATE " + std::string(reinterpret_cast<const char*>(state));
  g_error_text += ", and the driver gave no message";
}

// Stands for a password in a message.
constexpr std::string_view kHiddenPassword = "********";

// A driver may repeat the login in its message, a connection string for
// one: the password must not reach the log. Hides each occurrence of
// `password` and every value of a PWD= or PASSWORD= key, up to its ';'.
void HidePassword(const std::string& password, std::string* text) {
  if (!password.empty())
    for (size_t at = 0; (at = text->find(password, at)) != std::string::npos;
         at += kHiddenPassword.size())
      text->replace(at, password.size(), kHiddenPassword);
  std::string folded = *text;
  for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view key : {"pwd=", "password="}) {
    for (size_t at = 0; (at = folded.find(key, at)) != std::string::npos;) {
      at += key.size();
      const size_t end = std::min(folded.find(';', at), folded.size());
      if (folded.compare(at, end - at, kHiddenPassword) == 0) continue;
      text->replace(at, end - at, kHiddenPassword);
      folded.replace(at, end - at, kHiddenPassword);
    }
  }
}

SQLCHAR* OdbcText(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

void* InitDatabaseEnvironment() {
  if (g_environment != SQL_NULL_HENV) return g_environment;
  if (!g_odbc_tried) {
    g_odbc_tried = true;
    std::string err;
    g_odbc = LoadOdbcLibrary(&err);
    // Not for the log: the user's administrator has to install something.
    if (!g_odbc) std::fprintf(stderr, "%s\n", err.c_str());
  }
  if (!g_odbc) return nullptr;
  SQLHENV environment = SQL_NULL_HENV;
  if (!IsSuccess(
          g_odbc->AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    if (environment != SQL_NULL_HENV)
      g_odbc->FreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  if (!IsSuccess(g_odbc->SetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                    reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                    SQL_IS_INTEGER))) {
    g_odbc->FreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  g_environment = environment;
  return g_environment;
}

ConnectOutcome OpenConnection(const std::string& data_source,
                              const std::string& user,
                              const std::string& password) {
  if (g_environment == SQL_NULL_HENV) return ConnectOutcome::kRefused;
  CloseAllConnections();
  g_error_text.clear();
  g_error_state.clear();

  SQLHDBC connection = SQL_NULL_HDBC;
  const SQLRETURN allocated_connection =
      g_odbc->AllocHandle(SQL_HANDLE_DBC, g_environment, &connection);
  if (!IsSuccess(allocated_connection)) {
    // Not a refused password either: the log says why.
    RecordErrorText(SQL_HANDLE_ENV, g_environment, "SQLAllocHandle",
                    allocated_connection);
    // A handle made with a warning is not used, but it is not leaked either.
    if (connection != SQL_NULL_HDBC)
      g_odbc->FreeHandle(SQL_HANDLE_DBC, connection);
    return ConnectOutcome::kRefused;
  }
  SQLRETURN connected =
      g_odbc->Connect(connection, OdbcText(data_source), SQL_NTS,
                      OdbcText(user), SQL_NTS, OdbcText(password), SQL_NTS);
  if (!IsSuccessWithOrWithoutInfo(connected)) {
    RecordErrorText(SQL_HANDLE_DBC, connection, "SQLConnect", connected);
    HidePassword(password, &g_error_text);
    g_odbc->Disconnect(connection);
    g_odbc->FreeHandle(SQL_HANDLE_DBC, connection);
    return ConnectOutcome::kRefused;
  }
  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLRETURN allocated =
      g_odbc->AllocHandle(SQL_HANDLE_STMT, connection, &statement);
  if (!IsSuccess(allocated)) {
    // The password was right: this must not read as a refused login.
    RecordErrorText(SQL_HANDLE_DBC, connection, "SQLAllocHandle", allocated);
    HidePassword(password, &g_error_text);
    if (statement != SQL_NULL_HSTMT)
      g_odbc->FreeHandle(SQL_HANDLE_STMT, statement);
    g_odbc->Disconnect(connection);
    g_odbc->FreeHandle(SQL_HANDLE_DBC, connection);
    return ConnectOutcome::kUnusable;
  }
  g_connection = {true, connection, statement};
  return ConnectOutcome::kOpen;
}

bool ExecuteBatch(const std::string& sql) {
  if (!g_connection.open) return false;
  g_error_text.clear();

  // The connection's own statement handle, executed directly: a batch runs
  // once, so preparing it first would only cost the server round trips.
  SQLHSTMT statement = g_connection.statement;
  const char* call = "SQLExecDirect";
  SQLRETURN code = g_odbc->ExecDirect(statement, OdbcText(sql), SQL_NTS);
  // A batch of several statements has one result each; a driver may report
  // the failure of a later statement only when its result is reached, and
  // some refuse the connection's next statement until all are collected.
  // Result sets are dropped unread.
  bool collecting = false;
  while (IsSuccessWithOrWithoutInfo(code)) {
    collecting = true;
    call = "SQLMoreResults";
    code = g_odbc->MoreResults(statement);
  }
  // SQL_NO_DATA ends the results; from SQLExecDirect it is a failure.
  const bool executed = collecting && code == SQL_NO_DATA;
  if (!executed) RecordErrorText(SQL_HANDLE_STMT, statement, call, code);
  // Results a failure left behind go with the cursor, so that none of them
  // reaches the next batch; the message was taken first, as closing clears
  // it. A close that fails shows in the next batch's own message.
  g_odbc->FreeStmt(statement, SQL_CLOSE);
  return executed;
}

bool BeginTransaction(std::string* capability) {
  capability->clear();
  if (!g_connection.open) return false;
  g_error_text.clear();
  g_error_state.clear();
  SQLUSMALLINT answer = 0;
  SQLRETURN code = g_odbc->GetInfo(g_connection.connection, SQL_TXN_CAPABLE,
                                   &answer, sizeof answer, nullptr);
  if (!IsSuccessWithOrWithoutInfo(code)) {
    RecordErrorText(SQL_HANDLE_DBC, g_connection.connection, "SQLGetInfo",
                    code);
    return false;
  }
  constexpr NamedReturnCode kCapabilities[] = {
      {SQL_TC_NONE, "SQL_TC_NONE"},
      {SQL_TC_DML, "SQL_TC_DML"},
      {SQL_TC_ALL, "SQL_TC_ALL"},
      {SQL_TC_DDL_COMMIT, "SQL_TC_DDL_COMMIT"},
      {SQL_TC_DDL_IGNORE, "SQL_TC_DDL_IGNORE"},
  };
  *capability = "value " + std::to_string(answer);
  for (const NamedReturnCode& named : kCapabilities)
    if (named.code == answer) *capability = named.name;
  if (answer != SQL_TC_ALL) return false;
  code = g_odbc->SetConnectAttr(
      g_connection.connection, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_AUTOCOMMIT_OFF)), SQL_IS_UINTEGER);
  if (IsSuccessWithOrWithoutInfo(code)) return true;
  RecordErrorText(SQL_HANDLE_DBC, g_connection.connection, "SQLSetConnectAttr",
                  code);
  return false;
}

namespace {

// Ends the open connection's transaction with `how` (SQL_COMMIT or
// SQL_ROLLBACK).
bool EndTransaction(SQLSMALLINT how) {
  if (!g_connection.open) return false;
  g_error_text.clear();
  g_error_state.clear();
  SQLRETURN code = g_odbc->EndTran(SQL_HANDLE_DBC, g_connection.connection, how);
  if (IsSuccessWithOrWithoutInfo(code)) return true;
  RecordErrorText(SQL_HANDLE_DBC, g_connection.connection, "SQLEndTran", code);
  return false;
}

}  // namespace

bool RollBackTransaction() { return EndTransaction(SQL_ROLLBACK); }

bool CommitTransaction() { return EndTransaction(SQL_COMMIT); }

bool ConnectionLost() {
  if (!g_connection.open) return false;
  if (g_error_state.starts_with("08")) return true;
  // Drivers that do not know the attribute fail the call: then only the
  // SQLSTATE tells.
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN code = g_odbc->GetConnectAttr(g_connection.connection,
                                          SQL_ATTR_CONNECTION_DEAD, &dead,
                                          SQL_IS_UINTEGER, nullptr);
  return IsSuccessWithOrWithoutInfo(code) && dead == SQL_CD_TRUE;
}

std::string LastErrorText() { return g_error_text; }

void CloseAllConnections() {
  if (!g_connection.open) return;
  g_odbc->FreeHandle(SQL_HANDLE_STMT, g_connection.statement);
  g_odbc->Disconnect(g_connection.connection);
  g_odbc->FreeHandle(SQL_HANDLE_DBC, g_connection.connection);
  g_connection = DatabaseConnection();
}
