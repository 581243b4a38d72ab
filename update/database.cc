// The database layer over the driver manager's ODBC 3 ANSI entry points: its
// few module-level values, and one way of recording what went wrong.
#include "update/database.h"

#include <sql.h>
#include <sqlext.h>

namespace {

// Global: the process's environment, allocated once and never freed.
SQLHENV g_environment = SQL_NULL_HENV;

// Global: the one connection slot. The statement handle made right after
// connecting stays with the connection; batches get handles of their own.
struct DatabaseConnection {
  bool open = false;
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLHSTMT statement = SQL_NULL_HSTMT;
};
DatabaseConnection g_connection;

// Global: the text of the last failure; empty when nothing is stored.
std::string g_error_text;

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

// Stores the message of the first diagnostic record of `handle` after `call`
// returned `code`. A failure the driver gives no message for is described by
// the call, its return code and the record's SQLSTATE, so that it is never
// mistaken for a quiet one; only SQL_NO_DATA (a searched UPDATE or DELETE
// that touched no rows) may leave the text empty.
void RecordErrorText(SQLSMALLINT handle_type, SQLHANDLE handle,
                     const char* call, SQLRETURN code) {
  SQLCHAR message[kMessageBufferSize] = {0};
  SQLSMALLINT length = 0;
  SQLGetDiagField(handle_type, handle, 1, SQL_DIAG_MESSAGE_TEXT, message,
                  kMessageBufferSize, &length);
  message[kMessageBufferSize - 1] = 0;
  g_error_text = reinterpret_cast<const char*>(message);
  if (!g_error_text.empty() || code == SQL_NO_DATA) return;

  SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
  SQLGetDiagField(handle_type, handle, 1, SQL_DIAG_SQLSTATE, state,
                  sizeof state, &length);
  state[SQL_SQLSTATE_SIZE] = 0;
  g_error_text =
      std::string(call) + " failed with return code " + ReturnCodeText(code);
  if (state[0])
    g_error_text +=
        ", SQLSTATE " + std::string(reinterpret_cast<const char*>(state));
  g_error_text += ", and the driver gave no message";
}

SQLCHAR* OdbcText(const std::string& text) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

void* InitDatabaseEnvironment() {
  if (g_environment != SQL_NULL_HENV) return g_environment;
  SQLHENV environment = SQL_NULL_HENV;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
    return nullptr;
  if (!IsSuccess(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                               reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                               SQL_IS_INTEGER)))
    return nullptr;
  g_environment = environment;
  return g_environment;
}

bool OpenConnection(const std::string& data_source, const std::string& user,
                    const std::string& password) {
  if (g_environment == SQL_NULL_HENV) return false;
  CloseAllConnections();
  g_error_text.clear();

  SQLHDBC connection = SQL_NULL_HDBC;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_DBC, g_environment, &connection))) {
    // A handle made with a warning is not used, but it is not leaked either.
    if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
    return false;
  }
  SQLRETURN connected =
      SQLConnect(connection, OdbcText(data_source), SQL_NTS, OdbcText(user),
                 SQL_NTS, OdbcText(password), SQL_NTS);
  if (!IsSuccessWithOrWithoutInfo(connected)) {
    RecordErrorText(SQL_HANDLE_DBC, connection, "SQLConnect", connected);
    SQLDisconnect(connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    return false;
  }
  SQLHSTMT statement = SQL_NULL_HSTMT;
  if (!IsSuccess(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement))) {
    SQLDisconnect(connection);
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    return false;
  }
  g_connection = {true, connection, statement};
  return true;
}

bool ExecuteBatch(const std::string& sql) {
  if (!g_connection.open) return false;
  g_error_text.clear();

  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLRETURN allocated =
      SQLAllocHandle(SQL_HANDLE_STMT, g_connection.connection, &statement);
  if (!IsSuccessWithOrWithoutInfo(allocated)) {
    // The batch cannot run at all: that must not pass for a quiet failure.
    RecordErrorText(SQL_HANDLE_DBC, g_connection.connection, "SQLAllocHandle",
                    allocated);
    return false;
  }
  const char* call = "SQLPrepare";
  SQLRETURN code = SQLPrepare(statement, OdbcText(sql), SQL_NTS);
  if (IsSuccessWithOrWithoutInfo(code)) {
    call = "SQLExecute";
    code = SQLExecute(statement);
  }
  bool executed = IsSuccessWithOrWithoutInfo(code);
  if (!executed) RecordErrorText(SQL_HANDLE_STMT, statement, call, code);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return executed;
}

std::string LastErrorText() { return g_error_text; }

void CloseAllConnections() {
  if (!g_connection.open) return;
  SQLFreeHandle(SQL_HANDLE_STMT, g_connection.statement);
  SQLDisconnect(g_connection.connection);
  SQLFreeHandle(SQL_HANDLE_DBC, g_connection.connection);
  g_connection = DatabaseConnection();
}
