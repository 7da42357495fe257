// readonly_sql_test.cpp - the read-only statement check: the texts that would write through
// a read-only connection under some database's rules, and the queries that must still pass.
#include "driver/readonly_sql.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

struct Case {
  const char* sql;
  RoqVerdict verdict;
};

TEST(ReadOnlySqlTest, QueriesPass) {
  const char* const queries[] = {
      "select 1",
      "  SELECT * FROM t;",
      "select 1;  -- done",
      "select 1; /* done */ ;",
      "((select a from t))",
      "/* note */ -- line\n select 'a;b', \"c;d\" from t",
      "select 'it''s; into' from t",
      "select x as \"into\" from t",
      "select $1, a$b$ from t",
      "select intox, xinto, into_ from t",
      "select E'a\\'' from t",
      "select 'C:\\path' from t",
  };
  for (const char* sql : queries) EXPECT_EQ(ROQ_Check(sql), RoqVerdict::kQuery) << sql;
}

TEST(ReadOnlySqlTest, WritesAndHiddenStatementsAreRefused) {
  const Case cases[] = {
      {"", RoqVerdict::kNotQuery},
      {" -- only a comment", RoqVerdict::kNotQuery},
      {"delete from t", RoqVerdict::kNotQuery},
      {"with x as (delete from t returning *) select * from x", RoqVerdict::kNotQuery},
      {"; delete from t", RoqVerdict::kNotQuery},
      {"select 1; delete from t", RoqVerdict::kSeveral},
      {"select 1;delete from t;", RoqVerdict::kSeveral},
      {"select 1 /* c */ ; /* c */ drop table t", RoqVerdict::kSeveral},
      {"select * into t2 from t", RoqVerdict::kSelectInto},
      {"SELECT a INTO OUTFILE '/tmp/x' FROM t", RoqVerdict::kSelectInto},
      {"(select * INTO t2 from t)", RoqVerdict::kSelectInto},
      // A literal that ends early under one database's rules and late under another's.
      {"select 'a\\'; delete from t; --'", RoqVerdict::kSeveral},  // backslash is no escape
      {"select E'\\'' , '\\' ; delete from t; --'", RoqVerdict::kSeveral},
      {"select 1 /* /* */ ' */ ; delete from t; --'", RoqVerdict::kSeveral},  // nested comments
      {"select 1 /* /* */ ; delete from t; */", RoqVerdict::kSeveral},
      {"/* /* */ select */ delete from t", RoqVerdict::kNotQuery},
      {"select [ ' ] ; delete from t; -- ']", RoqVerdict::kSeveral},     // [name]
      {"select ` ' ` ; delete from t; -- '`", RoqVerdict::kSeveral},     // `name`
      {"select 1 # '\n; delete from t; -- '", RoqVerdict::kSeveral},     // # comment
      {"select 1 --'' ; delete from t; ", RoqVerdict::kSeveral},         // -- without a blank
      {"select 1 { ' } ; delete from t; -- '", RoqVerdict::kSeveral},    // { } comment
      {"select $q$ ' $q$ ; delete from t; -- '", RoqVerdict::kSeveral},  // dollar quotes
      {"select 1 /*! ; delete from t */", RoqVerdict::kSeveral},         // run, not skipped
      {"select '\x95\\' ; delete from t; -- '", RoqVerdict::kSeveral},   // two-byte character
      {"select [a]]' ] ; delete from t; -- '", RoqVerdict::kSeveral},    // ]] doubling
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ROQ_Check(c.sql), c.verdict) << c.sql;
    EXPECT_NE(std::string(ROQ_Reason(ROQ_Check(c.sql))), "a query");
  }
}

// Functions that act past the data source's own read-only mode are refused however the
// name is written; the same words inside literals and comments, or as parts of longer
// names, are not calls and pass. Client changes of the transaction mode are no queries.
TEST(ReadOnlySqlTest, CallsThatActPastTheReadOnlyModeAreRefused) {
  const char* const refused[] = {
      "select load_extension('/tmp/x.so')",
      "SELECT LOAD_EXTENSION('/tmp/x.so', 'init')",
      "select Load_Extension /* c */ ('/tmp/x.so')",
      "select \"load_extension\"('/tmp/x.so')",
      "select [load_extension]('/tmp/x.so')",
      "select `load_extension`('/tmp/x.so')",
      "select 1 where 0 union all select load_extension('/tmp/x.so')",
      "select (select load_extension('/tmp/x.so'))",
      "select 'a' || load_extension('x') -- ')",
      "select set_config('default_transaction_read_only', 'off', false)",
      "select pg_catalog.set_config('transaction_read_only', 'off', true)",
      "select \"set_config\"('default_transaction_read_only', 'off', false)",
      "select U&\"\\0073et_config\"('default_transaction_read_only', 'off', false)",
      "select u&\"s!0065t_config\" UESCAPE '!' ('a', 'b', false)",
      "select query_to_xml('select set_config(''a'', ''b'', false)', true, true, '')",
      "select * from ts_stat('select 1')",
      "select ts_rewrite('a'::tsquery, 'select 1')",
      "select dblink_exec('dbname=x', 'delete from t')",
      "select * from dblink('dbname=x', 'select 1') as t(a int)",
      "select lo_create(0)",
      "select lowrite(lo_open(16389, 131072), 'x')",
      "select lo_from_bytea(0, 'x')",
      // Acting on other sessions or on the server.
      "select pg_terminate_backend(pid) from pg_stat_activity where pid <> pg_backend_pid()",
      "select pg_catalog.pg_cancel_backend(4711)",
      "select pg_advisory_lock(1)",
      "select pg_advisory_xact_lock_shared(1, 2)",
      "select pg_try_advisory_lock(1)",
      "select pg_advisory_unlock_all()",
      "select pg_reload_conf()",
      "select pg_rotate_logfile()",
      "select pg_notify('c', 'x')",
      "select \"pg_stat_reset\"()",
      "select pg_drop_replication_slot('s')",
  };
  for (const char* sql : refused) {
    EXPECT_EQ(ROQ_Check(sql), RoqVerdict::kUnsafeCall) << sql;
    EXPECT_NE(std::string(ROQ_Reason(ROQ_Check(sql))), "a query");
  }
  const char* const notQueries[] = {
      "set default_transaction_read_only = off",
      "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
      "begin read write",
      "start transaction read write",
      "reset all",
      "pragma query_only = 0",
      "/* x */ set transaction read write",
  };
  for (const char* sql : notQueries) EXPECT_EQ(ROQ_Check(sql), RoqVerdict::kNotQuery) << sql;
  const char* const passing[] = {
      "select 'load_extension(x)' from t",
      "select 1 -- set_config(a)",
      "select 1 /* query_to_xml */",
      "select my_load_extension, set_configs from t",
      "select $$set_config$$",
      "select current_setting('default_transaction_read_only')",
      "select u&'\\0041'",
      "select pid, state from pg_stat_activity",
      "select pg_backend_pid(), pg_postmaster_start_time()",
  };
  for (const char* sql : passing) EXPECT_EQ(ROQ_Check(sql), RoqVerdict::kQuery) << sql;
}

TEST(ReadOnlySqlTest, EveryDialectAloneFindsTheHiddenStatementOfItsOwnRules) {
  // Each dialect's scan sees the statement its rules hide from the plain one.
  struct Own {
    const char* dialect;
    const char* sql;
  };
  const Own own[] = {
      {"PostgreSQL", "select 1 /* /* */ ' */ ; delete from t; --'"},
      {"SQLite", "select [ ' ] ; delete from t; -- ']"},
      {"MySQL", "select 1 # '\n; delete from t; -- '"},
      {"Transact-SQL", "select [a]]' ] ; delete from t; -- '"},
      {"Informix", "select 1 { ' } ; delete from t; -- '"},
  };
  const RoqDialect* standard = nullptr;
  for (const RoqDialect& d : ROQ_Dialects())
    if (std::string(d.name) == "standard") standard = &d;
  ASSERT_NE(standard, nullptr);
  for (const Own& o : own) {
    bool found = false;
    for (const RoqDialect& d : ROQ_Dialects()) {
      if (std::string(d.name) != o.dialect) continue;
      found = true;
      EXPECT_EQ(ROQ_Scan(o.sql, d), RoqVerdict::kSeveral) << o.dialect << ": " << o.sql;
      EXPECT_EQ(ROQ_Scan(o.sql, *standard), RoqVerdict::kQuery) << o.sql;
    }
    EXPECT_TRUE(found) << o.dialect;
  }
}

TEST(ReadOnlySqlTest, UnterminatedTextsStayInsideTheView) {
  const std::string texts[] = {"select '",    "select \"", "select /*", "select [",   "select $a$",
                               "select E'\\", "select `",  "select {",  "select 'a\\"};
  for (const std::string& t : texts) {
    // A view without a terminating zero: the scan must stop at its end (ASan checks it).
    std::string copy = t;
    std::string_view view(copy.data(), copy.size());
    EXPECT_EQ(ROQ_Check(view), RoqVerdict::kQuery) << t;
  }
}

// A batch without separators: a statement word or a SELECT that starts anew is a second
// statement; every text ROQ_Check refuses stays refused.
TEST(ReadOnlySqlTest, BatchWithoutSeparators) {
  const Case cases[] = {
      {"SELECT 1 DELETE FROM t", RoqVerdict::kSeveral},
      {"SELECT 1 EXEC sp_who", RoqVerdict::kSeveral},
      {"select 1 exec('drop table t')", RoqVerdict::kSeveral},
      {"SELECT a FROM t UPDATE t SET a = 1", RoqVerdict::kSeveral},
      {"select 1 /* c */ waitfor delay '0:0:5'", RoqVerdict::kSeveral},
      {"select 1 set rowcount 0", RoqVerdict::kSeveral},
      {"select 1 begin tran", RoqVerdict::kSeveral},
      {"SELECT 1 SELECT 2", RoqVerdict::kSeveral},
      {"(SELECT 1) (SELECT 2)", RoqVerdict::kSeveral},
      {"select a from t (select 2)", RoqVerdict::kSeveral},
      {"select 1 union select 2 select 3", RoqVerdict::kSeveral},
      {"select 1 dbcc checkdb", RoqVerdict::kSeveral},
      {"select * into t2 from t", RoqVerdict::kSelectInto},
      {"select 1; select 2", RoqVerdict::kSeveral},
      {"delete from t", RoqVerdict::kNotQuery},
      // Allowed: unions, subqueries, and the words inside literals, names and comments.
      {"SELECT 1 UNION ALL SELECT 2", RoqVerdict::kQuery},
      {"select a from t union select b from u", RoqVerdict::kQuery},
      {"(select 1) union all (select 2)", RoqVerdict::kQuery},
      {"select a from t where a in (select b from u) and exists(select 1)", RoqVerdict::kQuery},
      {"select (select max(a) from t), count(*) from (select a from t) x", RoqVerdict::kQuery},
      {"select a from t where a = (select 1) or a >(select 2)", RoqVerdict::kQuery},
      {"SELECT 'DELETE FROM t', \"exec\" FROM t", RoqVerdict::kQuery},
      {"select \"update\" from t where a = 'a'' select' -- delete\n", RoqVerdict::kQuery},
      {"select 1 /* exec sp_who; select 2 */", RoqVerdict::kQuery},
      {"select settings, updated, executed from t", RoqVerdict::kQuery},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ROQ_CheckBatch(c.sql), c.verdict) << c.sql;
  }
  // The statement checker of a connection that separates statements lets the first ones by.
  EXPECT_EQ(ROQ_Check("SELECT 1 DELETE FROM t"), RoqVerdict::kQuery);
  EXPECT_EQ(ROQ_Check("SELECT 1 EXEC sp_who"), RoqVerdict::kQuery);
}

}  // namespace
}  // namespace vtr
