// road_direct_test.cpp - the road against the data source's own driver: road_direct_app runs
// its table of cases (value, column type, C type, the way it is read or bound), its
// parameters bound with other SQL types by SQLPrepare and by SQLExecDirect, the catalog
// functions with NULL and empty arguments, and its seeded values through libvtrodbc ->
// vtrbroker -> odbc_agent and on the SQLite and PostgreSQL ODBC drivers directly, and prints
// a "mismatch" line for each answer the tiers give otherwise than the direct driver (or,
// where the case says so, than ODBC 2.x's own tables). Then its generated comparison
// (road_direct_gen.h) on a fixed seed, or on the seed and count of the long run (`make
// soak`: VTR_GEN_SEED, VTR_GEN_COUNT) from case VTR_ROAD_FIRST; each mismatch line ends
// with the command that runs its case alone. The broker, its rulebook and the ODBC
// files live in the broker's temporary folder; the PostgreSQL half runs on the test binary's
// private server and skips only when none can start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app_command.h"
#include "broker_harness.h"
#include "drivers/odbc/testing/odbc_ini.h"
#include "drivers/odbc/testing/pg_fixture.h"

namespace vtr {
namespace {

// The generated comparison's bound: the long run's counts take their time.
constexpr int kGeneratedSeconds = 6 * 3600;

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
                      "/road.db\nTimeout=2000\nSyncPragma=OFF\n\n[direct]\nDriver=SQLite3\n"
                      "Database=" + dir_ + "/direct.db\nTimeout=2000\nSyncPragma=OFF\n\n";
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

  // The generated comparison of `count` cases from seed 92 (unless the long run's settings
  // say other).
  void ExpectGeneratedAgree(const std::string& db, const std::string& road,
                            const std::string& direct, int count, const char* test) {
    const std::string seed = Setting("VTR_GEN_SEED", "92");
    const std::string first = Setting("VTR_ROAD_FIRST", "0");
    const std::string n = Setting("VTR_GEN_COUNT", std::to_string(count).c_str());
    for (const std::string* v : {&seed, &first, &n})
      ASSERT_TRUE(!v->empty() && v->size() < 19 &&
                  v->find_first_not_of("0123456789") == std::string::npos)
          << "VTR_GEN_SEED, VTR_ROAD_FIRST and VTR_GEN_COUNT take a number: " << *v;
    const std::string reproduce =
        std::string("build/tests/road/road_system_tests --gtest_filter=RoadDirectTest.") + test;
    apptest::Outcome o = apptest::RunApplication(
        dir_, std::string(VTR_ROAD_DIRECT_APP) + " " + db + " '" + road + "' '" + direct + "' " +
                  seed + " " + first + " " + n + " '" + reproduce + "'",
        "", kGeneratedSeconds);
    EXPECT_EQ(o.status, 0) << o.output << broker_.Log();
    EXPECT_NE(o.output.find("\ndone\n"), std::string::npos) << o.output;
    // Only the mismatch lines: a run of many cases prints much more.
    std::string mismatches;
    for (size_t at = o.output.find("mismatch "); at != std::string::npos;
         at = o.output.find("mismatch ", at + 1)) {
      const size_t end = o.output.find('\n', at);
      mismatches += o.output.substr(at, end - at) + "\n";
    }
    EXPECT_EQ(mismatches, "");
  }

  static std::string Setting(const char* name, const char* otherwise) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : otherwise;
  }

  bt::Broker broker_;
  std::string dir_;
};

TEST_F(RoadDirectTest, SqliteValuesReachTheApplicationAsTheDirectDriverGivesThem) {
  StartAll(nullptr);
  ExpectNoMismatch("sqlite", "DSN=road;UID=alice;PWD=pw", "DSN=direct");
}

TEST_F(RoadDirectTest, SqliteGeneratedValuesAnswerAsTheDirectDriverOrOdbc2Tables) {
  StartAll(nullptr);
  ExpectGeneratedAgree("sqlite", "DSN=road;UID=alice;PWD=pw", "DSN=direct", 150,
                       "SqliteGeneratedValuesAnswerAsTheDirectDriverOrOdbc2Tables");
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

TEST_F(RoadDirectTest, PostgresGeneratedValuesAnswerAsTheDirectDriverOrOdbc2Tables) {
  PgServer* pg = pgfix_Shared();
  if (!pg->running) GTEST_SKIP() << "no private PostgreSQL: " << pg->reason;
  for (const char* db : {"roadside", "directside"}) {
    pgfix_Psql(*pg, std::string("DROP DATABASE IF EXISTS ") + db);
    ASSERT_TRUE(pgfix_Psql(*pg, std::string("CREATE DATABASE ") + db)) << db;
  }
  StartAll(pg);
  const std::string login = std::string(";UID=postgres;PWD={") + kPgFixturePassword + "}";
  ExpectGeneratedAgree("pg", "DSN=pgroad" + login, "DSN=pgdirect" + login, 150,
                       "PostgresGeneratedValuesAnswerAsTheDirectDriverOrOdbc2Tables");
}

}  // namespace
}  // namespace vtr
