# The independent peers the tests talk to: libtirpc, rpcinfo and rpcbind, unixODBC isql,
# python3 with pyodbc, the SQLite and PostgreSQL ODBC drivers and a PostgreSQL server.
# Outside CI a missing peer drops or skips its tests with a notice here; with
# VTR_REQUIRE_PEERS (on by default when CI=true) it is a configure error, so no test of a
# CI run can vanish unseen. scripts/setup installs every one of them.

if("$ENV{CI}" STREQUAL "true")
  set(vtr_require_default ON)
else()
  set(vtr_require_default OFF)
endif()
option(VTR_REQUIRE_PEERS "A missing test peer is a configure error (default on in CI)"
       ${vtr_require_default})

# vtr_peer_missing(<peer> <what goes without it>)
function(vtr_peer_missing peer consequence)
  if(VTR_REQUIRE_PEERS)
    message(FATAL_ERROR "test peer missing: ${peer} (${consequence}); run scripts/setup")
  endif()
  message(STATUS "test peer missing: ${peer}: ${consequence}")
endfunction()

# libtirpc, found once for every peer folder (src/rpc/peers, src/rpc/xdrcheck,
# src/agent/peers, src/broker/peers, tests/broker): VTR_TIRPC_FOUND, TIRPC_LIB, TIRPC_INCLUDE.
find_library(TIRPC_LIB tirpc)
find_path(TIRPC_INCLUDE rpc/rpc.h PATHS /usr/include/tirpc NO_DEFAULT_PATH)
if(TIRPC_LIB AND TIRPC_INCLUDE)
  set(VTR_TIRPC_FOUND ON)
else()
  set(VTR_TIRPC_FOUND OFF)
  vtr_peer_missing("libtirpc (libtirpc-dev)" "the libtirpc peer tests are not built")
endif()

find_program(RPCINFO_EXE rpcinfo PATHS /usr/sbin /sbin)
find_program(RPCBIND_EXE rpcbind PATHS /usr/sbin /sbin)
if(NOT RPCINFO_EXE OR NOT RPCBIND_EXE)
  vtr_peer_missing("rpcinfo and rpcbind (rpcbind)" "the portmapper tests skip")
endif()

find_program(VTR_ISQL_EXE isql)
if(NOT VTR_ISQL_EXE)
  vtr_peer_missing("isql (unixodbc)" "the ODBC application tests skip")
endif()

# The tests run the system's python3, whose pyodbc comes from python3-pyodbc.
set(VTR_PYTHON_EXE /usr/bin/python3)
execute_process(COMMAND ${VTR_PYTHON_EXE} -c "import pyodbc" RESULT_VARIABLE vtr_pyodbc_rc
                OUTPUT_QUIET ERROR_QUIET)
if(NOT vtr_pyodbc_rc EQUAL 0)
  vtr_peer_missing("pyodbc for ${VTR_PYTHON_EXE} (python3-pyodbc)" "the pyodbc tests skip")
endif()

find_file(VTR_SQLITE_ODBC libsqlite3odbc.so
          PATHS /usr/lib/x86_64-linux-gnu/odbc /usr/lib/aarch64-linux-gnu/odbc /usr/lib/odbc
          NO_DEFAULT_PATH)
if(NOT VTR_SQLITE_ODBC)
  vtr_peer_missing("the SQLite ODBC driver (libsqliteodbc)" "the end-to-end tests skip")
endif()
find_file(VTR_PG_ODBC psqlodbca.so
          PATHS /usr/lib/x86_64-linux-gnu/odbc /usr/lib/aarch64-linux-gnu/odbc /usr/lib/odbc
          NO_DEFAULT_PATH)
file(GLOB vtr_pg_ctl /usr/lib/postgresql/*/bin/pg_ctl)
if(NOT VTR_PG_ODBC OR NOT vtr_pg_ctl)
  vtr_peer_missing("PostgreSQL and its ODBC driver (postgresql, odbc-postgresql)"
                   "the PostgreSQL tests skip")
endif()
