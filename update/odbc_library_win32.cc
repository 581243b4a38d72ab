// The ODBC entry points on Windows, where the driver manager is part of the
// system: linked directly from odbc32.
#include "update/odbc_library.h"

const OdbcLibrary* LoadOdbcLibrary(std::string*) {
  static const OdbcLibrary odbc = {
      SQLAllocHandle, SQLFreeHandle, SQLSetEnvAttr, SQLGetDiagField,
      SQLConnect,     SQLDisconnect, SQLExecDirect, SQLFreeStmt,
      SQLMoreResults, SQLGetInfo,     SQLSetConnectAttr, SQLEndTran,
      SQLGetConnectAttr,
  };
  return &odbc;
}
