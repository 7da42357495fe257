// odbc_lsan_testutil.h - what the leak checker leaves to the ODBC drivers themselves, for a
// test program that loads them through unixODBC. Included by exactly one source file of each
// such program (it defines the program's suppressions).
#pragma once
#include <dlfcn.h>

// The ODBC drivers keep a few connection strings past SQLFreeConnect; those are their own,
// not this back end's (the test configuration keeps them loaded, DontDLClose, so the
// sanitizer can name them).
// The drivers also load the installer library for their settings and unload it again; it is
// pinned here so that what it keeps is attributed to it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:psqlodbca.so\nleak:libsqlite3odbc\nleak:libodbcinst\n";
}
namespace {
[[maybe_unused]] void* const g_pinnedInstaller =
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}  // namespace
