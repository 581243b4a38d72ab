// A tiny ODBC 3 driver for tests: it produces the return codes and messages
// that real drivers do not, steered by the user name at connect and by the
// statement text ("EXEC <behaviour>"; "EXEC then-<behaviour>" succeeds and
// leaves the behaviour for the statement's next result; "EXEC
// pending-<behaviour>" does the behaviour and leaves one more result, which
// only SQLMoreResults or closing the cursor takes away). It stores nothing and
// runs nothing.
// Loaded in place of the driver manager, it stands for one that refuses the
// environment's attributes when DBUPDATE_TEST_REFUSE_ENV_ATTR is set.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Diagnostic {
  bool present = false;
  std::string state;
  std::string message;
};

struct DriverHandle {
  SQLSMALLINT type = 0;
  DriverHandle* parent = nullptr;
  Diagnostic diagnostic;
  std::string user;         // connections: how they were opened
  int statements_made = 0;  // connections
  std::string text;         // statements: the text being executed
  std::string next_result;  // statements: what SQLMoreResults does next
};

// Global: environment handles allocated and not freed yet.
int g_live_environments = 0;

DriverHandle* AsHandle(SQLHANDLE handle) {
  return static_cast<DriverHandle*>(handle);
}

SQLRETURN Post(DriverHandle* handle, SQLRETURN code, const char* state,
               std::string message) {
  handle->diagnostic = {true, state, std::move(message)};
  return code;
}

SQLRETURN Plain(DriverHandle* handle, SQLRETURN code) {
  handle->diagnostic = Diagnostic();
  return code;
}

// Copies text into a caller's buffer of `size` bytes, cut and terminated;
// SQL_SUCCESS_WITH_INFO when it had to be cut.
SQLRETURN CopyOut(const std::string& text, SQLCHAR* buffer, SQLLEN size,
                  SQLSMALLINT* length) {
  if (length) *length = SQLSMALLINT(text.size());
  if (!buffer || size <= 0) return SQL_SUCCESS_WITH_INFO;
  size_t copied = std::min(text.size(), size_t(size) - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = 0;
  return copied < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// The statement's text without the line breaks and blanks around it, which
// a batch cut from a script usually has.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// What "EXEC <behaviour>" does; any other statement succeeds.
SQLRETURN Execute(DriverHandle* statement) {
  const std::string text = Trimmed(statement->text);
  if (text.rfind("EXEC ", 0) != 0) return Plain(statement, SQL_SUCCESS);
  std::string behaviour = text.substr(5);
  if (behaviour.rfind("pending-", 0) == 0) {
    behaviour = behaviour.substr(8);
    statement->next_result = "ok";
  }
  if (behaviour.rfind("then-", 0) == 0) {
    statement->next_result = behaviour.substr(5);
    return Plain(statement, SQL_SUCCESS);
  }
  if (behaviour == "info")
    return Post(statement, SQL_SUCCESS_WITH_INFO, "01000",
                "executed with a notice");
  if (behaviour == "no-data") return Plain(statement, SQL_NO_DATA);
  if (behaviour == "no-data-with-message")
    return Post(statement, SQL_NO_DATA, "01000",
                "no row matched the condition");
  if (behaviour == "error")
    return Post(statement, SQL_ERROR, "42S02", "table not found");
  if (behaviour == "error-without-message")
    return Post(statement, SQL_ERROR, "HY000", "");
  if (behaviour == "error-without-record") return Plain(statement, SQL_ERROR);
  if (behaviour == "link-lost")
    return Post(statement, SQL_ERROR, "08S01", "server closed the connection");
  // "padded <n> <tail>": n times 'x', then tail, as the message.
  if (behaviour.rfind("padded ", 0) == 0) {
    size_t tail = behaviour.find(' ', 7);
    std::string message(std::strtoul(behaviour.c_str() + 7, nullptr, 10), 'x');
    message += behaviour.substr(tail + 1);
    return Post(statement, SQL_ERROR, "HY000", message);
  }
  if (behaviour == "long-message") {
    std::string message;
    while (message.size() < 9000) message += "0123456789";
    return Post(statement, SQL_ERROR, "HY000", message);
  }
  return Plain(statement, SQL_SUCCESS);
}

// Takes `text` as the statement's text. Like a real driver, it refuses a
// new statement while results of the last one wait to be collected, and finds
// some errors before executing anything.
SQLRETURN TakeText(DriverHandle* statement, SQLCHAR* text, SQLINTEGER length) {
  if (!statement->next_result.empty())
    return Post(statement, SQL_ERROR, "24000",
                "invalid cursor state: the last statement's results are "
                "still waiting");
  const char* chars = reinterpret_cast<const char*>(text);
  statement->text = length == SQL_NTS ? std::string(chars)
                                      : std::string(chars, size_t(length));
  if (Trimmed(statement->text).rfind("PREPARE error", 0) == 0)
    return Post(statement, SQL_ERROR, "42000",
                "syntax error found while preparing");
  return Plain(statement, SQL_SUCCESS);
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input,
                                 SQLHANDLE* output) {
  DriverHandle* parent = AsHandle(input);
  if (type == SQL_HANDLE_STMT) {
    // "no-batch-statements" lets a connection make one statement, the one a
    // client makes right after connecting, and refuses all later ones;
    if (parent->user == "no-batch-statements" && parent->statements_made > 0)
      return Plain(parent, SQL_ERROR);
    // "no-statements" refuses even that one, with a message.
    if (parent->user == "no-statements")
      return Post(parent, SQL_ERROR, "HY013", "statement memory exhausted");
    ++parent->statements_made;
  }
  if (type == SQL_HANDLE_ENV) ++g_live_environments;
  auto* handle = new DriverHandle;
  handle->type = type;
  handle->parent = parent;
  *output = handle;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE handle) {
  if (AsHandle(handle)->type == SQL_HANDLE_ENV) --g_live_environments;
  delete AsHandle(handle);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  if (option == SQL_DROP) delete AsHandle(statement);
  // Closing the cursor drops the results not collected yet.
  if (option == SQL_CLOSE) AsHandle(statement)->next_result.clear();
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return std::getenv("DBUPDATE_TEST_REFUSE_ENV_ATTR") ? SQL_ERROR : SQL_SUCCESS;
}

/// For a test that loads this library as its driver manager.
int TestDriverLiveEnvironments() { return g_live_environments; }

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER value,
                                SQLINTEGER, SQLINTEGER*) {
  if (value) *static_cast<SQLINTEGER*>(value) = SQL_OV_ODBC3;
  return SQL_SUCCESS;
}

std::string Text(SQLCHAR* text, SQLSMALLINT length) {
  const char* chars = reinterpret_cast<const char*>(text);
  return length == SQL_NTS ? std::string(chars)
                           : std::string(chars, size_t(length));
}

SQLRETURN SQL_API SQLConnect(SQLHDBC connection, SQLCHAR* source,
                             SQLSMALLINT source_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* password,
                             SQLSMALLINT password_length) {
  DriverHandle* handle = AsHandle(connection);
  handle->user = Text(user, user_length);
  // Repeats the login in its message, as a careless driver might.
  if (handle->user == "refuse-echoing-login") {
    const std::string secret = Text(password, password_length);
    return Post(handle, SQL_ERROR, "28000",
                "login refused for DSN=" + Text(source, source_length) +
                    ";UID=" + handle->user + ";Pwd=" + secret +
                    "; (password \"" + secret + "\")");
  }
  if (handle->user == "connect-with-info")
    return Post(handle, SQL_SUCCESS_WITH_INFO, "01000",
                "connected with a notice");
  if (handle->user == "refuse")
    return Post(handle, SQL_ERROR, "28000", "password refused");
  if (handle->user == "refuse-silently") return Plain(handle, SQL_ERROR);
  return Plain(handle, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) {
  // "disconnect-blocks" never returns from here, as a driver that waits for
  // a lock nobody will release.
  if (AsHandle(connection)->user == "disconnect-blocks")
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  return Plain(AsHandle(connection), SQL_SUCCESS);
}

// Both steps are the driver's own functions: its exported names may stand
// for the driver manager's entry points in the process.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text,
                                SQLINTEGER length) {
  DriverHandle* statement = AsHandle(handle);
  const SQLRETURN taken = TakeText(statement, text, length);
  return taken == SQL_SUCCESS ? Execute(statement) : taken;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  DriverHandle* statement = AsHandle(handle);
  const std::string behaviour = statement->next_result;
  statement->next_result.clear();
  if (behaviour.empty()) return Plain(statement, SQL_NO_DATA);
  statement->text = "EXEC " + behaviour;
  return Execute(statement);
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT, SQLSMALLINT* columns) {
  if (columns) *columns = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT, SQLLEN* rows) {
  if (rows) *rows = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER,
                                    SQLINTEGER) {
  return SQL_SUCCESS;
}

// No attribute is known: a caller learns of a lost link from the SQLSTATE.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER, SQLPOINTER,
                                    SQLINTEGER, SQLINTEGER*) {
  return Post(AsHandle(handle), SQL_ERROR, "HYC00", "attribute not known");
}

// "end-tran-fails" fails every commit and rollback; "link-lost-at-commit"
// loses the connection at the commit.
SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT how) {
  DriverHandle* connection = AsHandle(handle);
  if (connection->user == "end-tran-fails")
    return Post(connection, SQL_ERROR, "25000",
                how == SQL_COMMIT ? "commit refused" : "rollback refused");
  if (connection->user == "link-lost-at-commit" && how == SQL_COMMIT)
    return Post(connection, SQL_ERROR, "08S01", "communication link failure");
  return Plain(connection, SQL_SUCCESS);
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC connection, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT size, SQLSMALLINT* length) {
  auto* buffer = static_cast<SQLCHAR*>(value);
  switch (type) {
    case SQL_DRIVER_ODBC_VER:
      return CopyOut("03.00", buffer, size, length);
    case SQL_DRIVER_NAME:
      return CopyOut("odbc_test_driver", buffer, size, length);
    case SQL_DBMS_NAME:
      return CopyOut("nothing", buffer, size, length);
    case SQL_TXN_CAPABLE:
      // "txn-<n>" answers n, as a driver that does not roll back everything.
      if (value) {
        const std::string& user = AsHandle(connection)->user;
        *static_cast<SQLUSMALLINT*>(value) =
            user.rfind("txn-", 0) == 0
                ? SQLUSMALLINT(std::strtoul(user.c_str() + 4, nullptr, 10))
                : SQLUSMALLINT(SQL_TC_ALL);
      }
      return SQL_SUCCESS;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      if (value) *static_cast<SQLUSMALLINT*>(value) = SQL_CB_PRESERVE;
      return SQL_SUCCESS;
  }
  if (value && size >= SQLSMALLINT(sizeof(SQLUINTEGER)))
    *static_cast<SQLUINTEGER*>(value) = 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle,
                                SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT size, SQLSMALLINT* length) {
  const Diagnostic& diagnostic = AsHandle(handle)->diagnostic;
  if (record != 1 || !diagnostic.present) return SQL_NO_DATA;
  if (state) CopyOut(diagnostic.state, state, 6, nullptr);
  if (native) *native = 0;
  return CopyOut(diagnostic.message, message, size, length);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT, SQLHANDLE handle,
                                  SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLSMALLINT size,
                                  SQLSMALLINT* length) {
  const Diagnostic& diagnostic = AsHandle(handle)->diagnostic;
  if (field == SQL_DIAG_NUMBER) {
    *static_cast<SQLINTEGER*>(value) = diagnostic.present ? 1 : 0;
    return SQL_SUCCESS;
  }
  if (record != 1 || !diagnostic.present) return SQL_NO_DATA;
  auto* buffer = static_cast<SQLCHAR*>(value);
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return CopyOut(diagnostic.state, buffer, size, length);
    case SQL_DIAG_MESSAGE_TEXT:
      return CopyOut(diagnostic.message, buffer, size, length);
    case SQL_DIAG_NATIVE:
      *static_cast<SQLINTEGER*>(value) = 0;
      return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

}  // extern "C"
