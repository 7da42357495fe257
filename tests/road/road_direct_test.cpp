// road_direct_test.cpp - the road against the data source's own driver: road_direct_app runs
// its table of cases (value, column type, C type, the way it is read or bound), its
// parameters bound with other SQL types by SQLPrepare and by SQLExecDirect, the catalog
// functions with NULL and empty arguments, and its seeded values through libvtrodbc ->
// vtrbroker -> odbc_agent and on the SQLite and PostgreSQL ODBC drivers directly, and prints
// a "mismatch" line for each answer the tiers give otherwise than the direct driver (or,
// where the case says so, than ODBC 2.x's own tables). The broker, its rulebook and the ODBC
// files live in the broker's temporary folder; the PostgreSQL half runs on the test binary's
// private server and skips only when none can start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app_command.h"
#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"

namespace vtr {
namespace {

class RoadDirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VTR_SANITIZED) {
      ASSERT_EQ(access(VTR_ASAN_RUNTIME, R_OK), 0) << VTR_ASAN_RUNTIME;
    }
    ASSERT_FALSE(odbcini_SqliteDriverPath().empty()) << "the SQLite ODBC driver is missing";
    dir_ = broker_.Dir();
    ASSERT_FALSE(dir_.empty());
  }

  // The rulebook (odbc_agent for SQLite, and for PostgreSQL when pg is given), the broker,
  // and the ODBC files: a road data source and a direct one per database, on files of their
  // own (SQLite) or databases of their own (PostgreSQL).
  void StartAll(const PgServer* pg) {
    bt::Rulebook book;
    book.mappings = "sqlite = accept SQLite Agent\n";
    book.sections = "[SQLite Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\n";
    std::string inst = "[Vantorel]\nDriver=" VTR_ODBC_SO "\nDontDLClose=1\n\n[SQLite3]\nDriver=" +
                       odbcini_SqliteDriverPath() + "\n";
    std::string ini = "[road]\nDriver=Vantorel\nServerType=sqlite\nHost=127.0.0.1\n"
                      "Database=lite\n\n[lite]\nDriver=SQLite3\nDatabase=" + dir_ +
                      "/road.db\nTimeout=2000\n\n[direct]\nDriver=SQLite3\nDatabase=" + dir_ +
                      "/direct.db\nTimeout=2000\n\n";
    if (pg != nullptr) {
      book.mappings += "pg = accept PG Agent\n";
      book.sections += "\n[PG Agent]\nProgram = " + bt::ProgramPath("odbc_agent") + "\n";
      inst += "\n[PostgreSQL]\nDriver=" + odbcini_PostgresDriverPath() + "\n";
      const std::string server = "Driver=PostgreSQL\nServername=" + pg->socketDir +
                                 "\nPort=" + std::to_string(pg->port) + "\n";
      ini += "[pgroad]\nDriver=Vantorel\nServerType=pg\nHost=127.0.0.1\nDatabase=pgsrc\n\n"
             "[pgsrc]\n" + server + "Database=roadside\n\n[pgdirect]\n" + server +
             "Database=directside\n\n";
    }
    apptest::WriteOdbcFiles(dir_, inst, ini);
    ASSERT_TRUE(broker_.Start(book, 20)) << broker_.Output() << broker_.Log();
    apptest::WriteDriverSettings(dir_, broker_.UdpPort());
  }

  // Runs the application on one database; every case ran and none answered otherwise.
  void ExpectNoMismatch(const std::string& db, const std::string& road,
                        const std::string& direct) {
    apptest::Outcome o = apptest::RunApplication(
        dir_, std::string(VTR_ROAD_DIRECT_APP) + " " + db + " '" + road + "' '" + direct + "'",
        "");
    EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
    EXPECT_NE(o.output.find("\ndone\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("case seeded-integer-"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("mismatch "), std::string::npos) << o.output;
  }

  bt::Broker broker_;
  std::string dir_;
};

TEST_F(RoadDirectTest, SqliteValuesReachTheApplicationAsTheDirectDriverGivesThem) {
  StartAll(nullptr);
  ExpectNoMismatch("sqlite", "DSN=road;UID=alice;PWD=pw", "DSN=direct");
}

TEST_F(RoadDirectTest, PostgresValuesReachTheApplicationAsTheDirectDriverGivesThem) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  for (const char* db : {"roadside", "directside"}) {
    pgfix_Psql(*pg, std::string("DROP DATABASE IF EXISTS ") + db);
    ASSERT_TRUE(pgfix_Psql(*pg, std::string("CREATE DATABASE ") + db)) << db;
  }
  StartAll(pg);
  const std::string login = std::string(";UID=postgres;PWD={") + kPgFixturePassword + "}";
  ExpectNoMismatch("pg", "DSN=pgroad" + login, "DSN=pgdirect" + login);
}

}  // namespace
}  // namespace vtr
