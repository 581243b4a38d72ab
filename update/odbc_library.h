// The driver manager's entry points that the database layer calls, as one
// table: opened at run time where the driver manager may be missing, linked
// where the system always has it. Used by update/database.cc alone.
#pragma once

#ifdef _WIN32
#include <windows.h>  // sql.h is written against its types there
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

struct OdbcLibrary {
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLGetDiagField) GetDiagField;
  decltype(&::SQLConnect) Connect;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLExecDirect) ExecDirect;
  decltype(&::SQLFreeStmt) FreeStmt;
  decltype(&::SQLMoreResults) MoreResults;
  decltype(&::SQLGetInfo) GetInfo;
  decltype(&::SQLSetConnectAttr) SetConnectAttr;
  decltype(&::SQLEndTran) EndTran;
  decltype(&::SQLGetConnectAttr) GetConnectAttr;
};

/// The entry points, loaded by the first call; null when the driver manager
/// cannot be had, with `err` naming what is missing and the package that
/// brings it, in one line. Later calls give the first call's result.
const OdbcLibrary* LoadOdbcLibrary(std::string* err);
