// vtrodbc_main.cpp - the shared object's own part: the unload destructor. Everything else of
// libvtrodbc.so is the vtr_odbc library, linked whole; the export map keeps only the ODBC
// entry points and LoadByOrdinal visible.
#include "odbcshell/shell.h"

namespace {

// The image is being unloaded (dlclose after the last environment, or process exit): leave
// nothing running and nothing open.
__attribute__((destructor)) void DriverImageUnload() {
  vtr::shell_Detach();
}

}  // namespace
