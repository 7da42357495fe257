// qelm_system_test.cpp - the QELM build end to end: the function table, loaded from a shared
// object as a client-library bridge carries it, through the real vtrbroker to odbc_agent on
// SQLite. The broker's only rule admits the client kind "qelm", so every connect proves it;
// the settings come from a qelm.ini named by QELMINI and the connect string. A table is
// made, rows go in with bound parameters and come back through SQLFetch and SQLGetData,
// the catalog finds the table, a syntax error comes back with its text, a refused connect
// comes back with the broker's reason, and after the last SQLFreeEnv the library has stopped
// and its trace ends. The call-interface core runs over the same table (its cli_qelm back
// end) in secure mode, and its 40 calls run through it to the agent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "broker_harness.h"
#include "client/call_level_api.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "jdbc/capi.h"
#include "jdbc/testing/capi_road.h"

namespace vtr {
namespace {

using bt::Broker;
using bt::Rulebook;

class QelmRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
    lib_ = ::dlopen(VTR_QELM_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    auto get = reinterpret_cast<const CallLevelApi* (*)()>(::dlsym(lib_, "vtr_qelm_probe_api"));
    ASSERT_NE(get, nullptr) << ::dlerror();
    api_ = get();
    // No SQL* name of the library can be bound from outside it.
    EXPECT_EQ(::dlsym(lib_, "SQLAllocEnv"), nullptr);

    Rulebook book;
    book.mappings = "sqlite:*:*:qelm = accept SQLite Agent\n";
    book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") +
                    "\nEnvironment = odbc\n\n[Environment odbc]\nODBCSYSINI = " +
                    std::getenv("ODBCSYSINI") + "\nODBCINI = " + std::getenv("ODBCINI") + "\n";
    ASSERT_TRUE(broker_.Start(book, 30)) << broker_.Output() << broker_.Log();
    ini_ = broker_.Dir() + "/qelm.ini";
    trace_ = broker_.Dir() + "/qelm.trc";
    bt::WriteFile(ini_, "[Protocol TCP]\nBrokerPort = " + std::to_string(broker_.UdpPort()) +
                            "\n[QELM]\nDebugFile = " + trace_ +
                            "\n[lite]\nHost = 127.0.0.1\nServerType = sqlite\nDatabase = default\n"
                            "[Default]\nHost = 127.0.0.1\nServerType = sqlite\n"
                            "Database = default\n");
    setenv("QELMINI", ini_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QELMINI");
    if (lib_) ::dlclose(lib_);
  }

  std::string Diag(SQLHDBC dbc, SQLHSTMT stmt) {
    std::string all;
    for (int i = 0; i < 10; ++i) {
      SQLCHAR state[6] = {}, text[512] = {};
      SQLINTEGER native = 0;
      if (api_->Error(nullptr, dbc, stmt, state, &native, text, sizeof text, nullptr) !=
          SQL_SUCCESS)
        break;
      all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) +
             "\n";
    }
    return all;
  }
  void Exec(SQLHSTMT stmt, const char* sql) {
    SQLRETURN rc = api_->ExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS) << sql << "\n" << Diag(nullptr, stmt);
    api_->FreeStmt(stmt, SQL_CLOSE);
  }

  void* lib_ = nullptr;
  const CallLevelApi* api_ = nullptr;
  Broker broker_;
  std::string ini_, trace_;
};

TEST_F(QelmRoad, ConnectExecuteFetchCatalogAndErrorsThroughTheFunctionTable) {
  SQLHENV env = nullptr;
  ASSERT_EQ(api_->AllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(api_->AllocConnect(env, &dbc), SQL_SUCCESS);
  SQLCHAR out[256] = {};
  SQLSMALLINT outLength = 0;
  ASSERT_EQ(api_->DriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=lite;UID=;PWD=", SQL_NTS, out,
                                sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << Diag(dbc, nullptr) << broker_.Log();
  EXPECT_STREQ(reinterpret_cast<char*>(out),
               "DSN=lite;UID=;PWD=;DATABASE=default;HOST=127.0.0.1;FBS=60");
  EXPECT_NE(broker_.Log().find("opsys=qelm"), std::string::npos);

  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(api_->AllocStmt(dbc, &stmt), SQL_SUCCESS);
  Exec(stmt, "DROP TABLE IF EXISTS qelm_road");
  Exec(stmt, "CREATE TABLE qelm_road (id INTEGER PRIMARY KEY, name VARCHAR(40))");
  // Rows with bound character parameters, the way the call-interface core binds them.
  char id[24], name[48];
  SQLLEN idLength = SQL_NTS, nameLength = SQL_NTS;
  ASSERT_EQ(api_->Prepare(stmt, (SQLCHAR*)"INSERT INTO qelm_road VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(api_->BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, id,
                                sizeof id, &idLength),
            SQL_SUCCESS);
  ASSERT_EQ(api_->BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name,
                                sizeof name, &nameLength),
            SQL_SUCCESS);
  const std::vector<std::string> names = {"alpha", "beta; DROP TABLE qelm_road", "gamma"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(id, sizeof id, "%zu", i + 1);
    std::snprintf(name, sizeof name, "%s", names[i].c_str());
    ASSERT_EQ(api_->Execute(stmt), SQL_SUCCESS) << Diag(nullptr, stmt);
    SQLLEN rows = 0;
    EXPECT_EQ(api_->RowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
  }
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(api_->Transact(env, dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(dbc, nullptr);

  ASSERT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM qelm_road ORDER BY id",
                             SQL_NTS),
            SQL_SUCCESS)
      << Diag(nullptr, stmt);
  SQLSMALLINT cols = 0;
  ASSERT_EQ(api_->NumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 2);
  SQLCHAR colName[32] = {};
  SQLSMALLINT colNameLength = 0, sqlType = 0, scale = 0, nullable = 0;
  SQLULEN precision = 0;
  ASSERT_EQ(api_->DescribeCol(stmt, 2, colName, sizeof colName, &colNameLength, &sqlType,
                              &precision, &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(colName), "name");
  std::vector<std::string> seen;
  SQLRETURN rc;
  while ((rc = api_->Fetch(stmt)) == SQL_SUCCESS) {
    char cell[64] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(api_->GetData(stmt, 2, SQL_C_CHAR, cell, sizeof cell, &ind), SQL_SUCCESS);
    seen.push_back(cell);
  }
  EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << Diag(nullptr, stmt);
  EXPECT_EQ(seen, names);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  // The catalog finds the table.
  ASSERT_EQ(api_->Tables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"qelm_road", SQL_NTS, nullptr, 0),
            SQL_SUCCESS)
      << Diag(nullptr, stmt);
  ASSERT_EQ(api_->Fetch(stmt), SQL_SUCCESS) << Diag(nullptr, stmt);
  char table[64] = {};
  SQLLEN ind = 0;
  ASSERT_EQ(api_->GetData(stmt, 3, SQL_C_CHAR, table, sizeof table, &ind), SQL_SUCCESS);
  EXPECT_STREQ(table, "qelm_road");
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(api_->Columns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"qelm_road", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  int columns = 0;
  while (api_->Fetch(stmt) == SQL_SUCCESS) ++columns;
  EXPECT_EQ(columns, 2);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  // A keyset-driven cursor scrolls and changes a row by position.
  ASSERT_EQ(api_->SetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS);
  ASSERT_EQ(api_->SetStmtOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES), SQL_SUCCESS);
  ASSERT_EQ(api_->SetStmtOption(stmt, SQL_ROWSET_SIZE, 2), SQL_SUCCESS);
  ASSERT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELECT id, name FROM qelm_road ORDER BY id",
                             SQL_NTS),
            SQL_SUCCESS)
      << Diag(nullptr, stmt);
  SQLINTEGER ids[2] = {};
  SQLLEN idInd[2] = {};
  char texts[2][48] = {};
  SQLLEN textInd[2] = {};
  ASSERT_EQ(api_->BindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], idInd), SQL_SUCCESS);
  ASSERT_EQ(api_->BindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], textInd), SQL_SUCCESS);
  SQLULEN fetched = 0;
  SQLUSMALLINT statuses[2] = {};
  ASSERT_EQ(api_->ExtendedFetch(stmt, SQL_FETCH_LAST, 0, &fetched, statuses), SQL_SUCCESS)
      << Diag(nullptr, stmt);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 3);
  ASSERT_EQ(api_->ExtendedFetch(stmt, SQL_FETCH_ABSOLUTE, 1, &fetched, statuses), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 1);
  std::snprintf(texts[0], sizeof texts[0], "changed");
  textInd[0] = SQL_NTS;
  EXPECT_EQ(api_->SetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << Diag(nullptr, stmt);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  ASSERT_EQ(api_->AllocStmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELECT name FROM qelm_road WHERE id = 1", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(api_->Fetch(stmt), SQL_SUCCESS);
  char changed[48] = {};
  ASSERT_EQ(api_->GetData(stmt, 1, SQL_C_CHAR, changed, sizeof changed, &ind), SQL_SUCCESS);
  EXPECT_STREQ(changed, "changed");
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

  // A syntax error comes back as an error with the database's text.
  EXPECT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELEC nothing", SQL_NTS), SQL_ERROR);
  EXPECT_NE(Diag(nullptr, stmt).find("syntax error"), std::string::npos);

  EXPECT_EQ(api_->FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(api_->Disconnect(dbc), SQL_SUCCESS) << Diag(dbc, nullptr);
  EXPECT_EQ(api_->FreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);

  const std::string trace = bt::ReadFile(trace_);
  EXPECT_NE(trace.find("\nSQLExecDirect hStmt="), std::string::npos);
  const std::string end = "** normal end **\n";
  ASSERT_GE(trace.size(), end.size());
  EXPECT_EQ(trace.substr(trace.size() - end.size()), end);
}

TEST_F(QelmRoad, ARefusedConnectComesBackWithTheBrokersReason) {
  SQLHENV env = nullptr;
  ASSERT_EQ(api_->AllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(api_->AllocConnect(env, &dbc), SQL_SUCCESS);
  // A server type no rule maps.
  EXPECT_EQ(api_->DriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=lite;SVT=nosuch", SQL_NTS, nullptr,
                                0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const std::string diag = Diag(dbc, nullptr);
  EXPECT_NE(diag.find("08004"), std::string::npos) << diag;
  // The connection is still usable for a connect that the rule admits.
  EXPECT_EQ(api_->DriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=lite", SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << Diag(dbc, nullptr);
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
}

// The call-interface core over the QELM build (its cli_qelm back end): a connection in
// secure mode from the text "DSN=Default" alone, options, a statement, and the library's
// stop when the core closes its last connection.
TEST_F(QelmRoad, CallInterfaceCoreOverTheQelmBuild) {
  CAPI_SetBackEnd(api_);
  CAPI_SetSecureMode(true);
  uint32_t conn = CAPI_ConnDriverConnect("UID=intruder;HOST=10.0.0.1;PWD=x");
  CAPI_SetSecureMode(false);
  ASSERT_NE(conn, 0u) << broker_.Log();
  CAPI_ConnSetOpt(conn, kCapiOptAutoCommit, 0);
  EXPECT_EQ(CAPI_ConnGetOpt(conn, kCapiOptAutoCommit), 0);
  CAPI_ConnSetOpt(conn, kCapiOptAutoCommit, 1);
  EXPECT_EQ(CAPI_ConnGetOpt(conn, kCapiOptAutoCommit), 1);
  EXPECT_EQ(CAPI_ConnGetOpt(conn, 109), -1);
  uint32_t stmt = CAPI_ConnCreateStatement(conn);
  ASSERT_NE(stmt, 0u);
  EXPECT_EQ(CAPI_StmtSetInteger(stmt, SQL_ROWSET_SIZE, 20), 0);
  EXPECT_EQ(CAPI_StmtGetInteger(stmt, SQL_ROWSET_SIZE), 20);
  CAPI_ConnTransact(conn, 1);
  CAPI_ConnClose(conn);
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  EXPECT_EQ(CAPI_LiveStatements(), 0u);
  CAPI_SetBackEnd(nullptr);
  const std::string trace = bt::ReadFile(trace_);
  EXPECT_EQ(trace.find("intruder"), std::string::npos);
  const std::string end = "** normal end **\n";
  ASSERT_GE(trace.size(), end.size());
  EXPECT_EQ(trace.substr(trace.size() - end.size()), end);
}

// The 40 calls of the core over the QELM build, through the broker to odbc_agent on SQLite.
TEST_F(QelmRoad, TheCallInterfaceCallsThroughTheBroker) {
  CAPI_SetBackEnd(api_);
  CapiRoad road;
  road.name = "qelm";
  road.connect = "DSN=lite";
  road.rowSetCursor = SQL_CURSOR_KEYSET_DRIVEN;  // positioning needs a scrollable cursor
  road.cursorNames = false;
  road.columnPrivileges = false;
  capiroad_Run(road);
  CAPI_CloseOwner(0);
  CAPI_SetBackEnd(nullptr);
}

}  // namespace
}  // namespace vtr
