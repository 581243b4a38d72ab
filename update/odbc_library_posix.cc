// The ODBC entry points from the unixODBC driver manager, opened at run time,
// so that the tool starts without it and can say what to install.
#include <dlfcn.h>

#include "update/odbc_library.h"

namespace {

// The runtime's name first; the development link name on systems that only
// have that one.
constexpr const char* kLibraryNames[] = {"libodbc.so.2", "libodbc.so"};

template <typename Function>
void Bind(void* library, const char* name, Function* function,
          std::string* missing) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  if (!*function && missing->empty()) *missing = name;
}

bool Open(OdbcLibrary* odbc, std::string* err) {
  void* library = nullptr;
  std::string first_error;
  for (const char* name : kLibraryNames) {
    // Global, as a linked driver manager would be: drivers may look its
    // symbols up.
    library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (library) break;
    if (first_error.empty()) first_error = dlerror();
  }
  const char* install =
      "; install the package unixodbc (Debian, Ubuntu) or unixODBC "
      "(Fedora, RHEL)";
  if (!library) {
    *err = "The ODBC driver manager cannot be loaded (" + first_error + ")" +
           install;
    return false;
  }
  std::string missing;
  Bind(library, "SQLAllocHandle", &odbc->AllocHandle, &missing);
  Bind(library, "SQLFreeHandle", &odbc->FreeHandle, &missing);
  Bind(library, "SQLSetEnvAttr", &odbc->SetEnvAttr, &missing);
  Bind(library, "SQLGetDiagField", &odbc->GetDiagField, &missing);
  Bind(library, "SQLConnect", &odbc->Connect, &missing);
  Bind(library, "SQLDisconnect", &odbc->Disconnect, &missing);
  Bind(library, "SQLExecDirect", &odbc->ExecDirect, &missing);
  Bind(library, "SQLFreeStmt", &odbc->FreeStmt, &missing);
  Bind(library, "SQLMoreResults", &odbc->MoreResults, &missing);
  Bind(library, "SQLGetInfo", &odbc->GetInfo, &missing);
  Bind(library, "SQLSetConnectAttr", &odbc->SetConnectAttr, &missing);
  Bind(library, "SQLEndTran", &odbc->EndTran, &missing);
  Bind(library, "SQLGetConnectAttr", &odbc->GetConnectAttr, &missing);
  if (missing.empty()) return true;
  dlclose(library);
  *err = "The ODBC driver manager lacks " + missing + install;
  return false;
}

}  // namespace

const OdbcLibrary* LoadOdbcLibrary(std::string* err) {
  // Global: the first call's result, kept for the life of the process.
  static OdbcLibrary odbc;
  static std::string error;
  static const bool loaded = Open(&odbc, &error);
  if (!loaded) *err = error;
  return loaded ? &odbc : nullptr;
}
