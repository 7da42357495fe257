// BridgeCases.java - the cases one bridge runs (in its own class loader, so that bridges sit
// side by side in one virtual machine): the 40 natives over a real database, their edge
// cases, Latin-1 texts, the arguments they refuse, many threads at once, and (over the
// test-only bridge) the failure of every allocation along a native.
package vantorel.jdbc;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

public final class BridgeCases {
    private final CApi api = new CApi();
    private final String bridge;
    private int passed;
    private int failed;
    // What answers the calls, read from the connection's driver name (SQL_DRIVER_NAME): the
    // SQLite driver itself, this system's client library (its ODBC driver under the driver
    // manager, or the QELM bridge) over the tiers, or another driver.
    private enum Answerer { SQLITE, CLIENT_LIBRARY, OTHER }
    private Answerer answerer = Answerer.OTHER;
    private String driverName = "";

    private BridgeCases(String bridge) {
        this.bridge = bridge;
    }

    // What a failed case got, never an empty text: an empty message list says so.
    private static String shown(Object got) {
        if (got == null) return "null";
        String text = got.toString().strip();
        return text.isEmpty() ? "no message" : text;
    }

    private void check(String what, boolean ok, Object got) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED " + bridge + ": " + what + " (got " + shown(got) + ")");
        }
    }

    private void eq(String what, Object want, Object got) {
        boolean ok = want == null ? got == null : want.equals(got);
        check(what + (ok ? "" : ": want " + shown(want)), ok, got);
    }

    // A case whose answer is the driver's own: checked where the runner knows the answerer's
    // (the SQLite driver's and the client library's); over another driver its line says so.
    private boolean known(String what) {
        if (answerer != Answerer.OTHER) return true;
        System.out.println("NOT CHECKED " + bridge + ": " + what + ": the driver " + shown(driverName)
                           + " answers it its own way; the runner knows the SQLite driver's and"
                           + " the client library's answers");
        return false;
    }

    private void readAnswerer(int conn) {
        driverName = api.INFO_getString(conn, 6);  // SQL_DRIVER_NAME
        String name = driverName.toLowerCase(java.util.Locale.ROOT);
        if (name.startsWith("vtrodbc")) {
            answerer = Answerer.CLIENT_LIBRARY;
        } else if (name.contains("sqlite")) {
            answerer = Answerer.SQLITE;
        }
        errors(conn, 0);
    }

    private String errors(int conn, int stmt) {
        StringBuilder all = new StringBuilder();
        for (int i = 0; i < 20; i++) {
            String e = api.ERROR_getErrors(conn, stmt);
            if (e.equals("{NULL}")) break;
            all.append(e).append('\n');
        }
        return all.toString();
    }

    private interface Call {
        void run() throws Exception;
    }

    // The exception a call raises, as "class: message", or "nothing".
    private static String thrown(Call c) {
        try {
            c.run();
            return "nothing";
        } catch (Throwable t) {
            return t.getClass().getName() + ": " + t.getMessage();
        }
    }

    private static String latin1All() {
        StringBuilder b = new StringBuilder();
        for (int c = 1; c <= 0xFF; c++) {
            if (c == '\'') continue;
            b.append((char) c);
        }
        return b.toString();
    }

    private void exec(int stmt, String sql) {
        int r = api.STMT_execimm(stmt, sql);
        check("execimm " + sql, r == 0, r + " " + errors(0, stmt));
    }

    // The natives over a real database, through one connection.
    private void database(String connText) {
        int conn = api.CONN_driverConnect(connText);
        check("driverConnect", conn != 0, errors(0, 0));
        if (conn == 0) return;
        readAnswerer(conn);
        int stmt = api.CONN_createStatement(conn);
        check("createStatement", stmt != 0, stmt);
        String table = "jb_" + bridge;
        exec(stmt, "DROP TABLE IF EXISTS " + table);
        exec(stmt, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(300), flag BIT)");

        // Parameters, a null element left unbound, the row count.
        eq("prepare", 0, api.STMT_prepare(stmt, "INSERT INTO " + table + " VALUES (?, ?, ?)"));
        eq("execute", 1, api.STMT_execute(stmt, new Parameter[] {
            new Parameter("1", 4, 0, 0), new Parameter("alpha", 12, 0, 0), new Parameter("1", -7, 0, 0)}));
        eq("rowcount", 1, api.STMT_rowcount(stmt));
        eq("fetchPar with nothing kept", null, api.STMT_fetchPar(stmt));
        // The null elements leave their markers unbound. The SQLite driver refuses markers
        // without a value; the client library runs a marker that was bound before and reset
        // since as NULL, so through the tiers the row goes in.
        int unbound = api.STMT_execute(stmt, new Parameter[] {new Parameter("2", 4, 0, 0), null, null});
        String unboundWhy = errors(conn, stmt);
        if (answerer == Answerer.SQLITE) {
            eq("execute with null elements", -1, unbound);
            check("execute with null elements: the reason", unboundWhy.startsWith("[S1000]"), unboundWhy);
        } else if (known("execute with null elements")) {
            eq("execute with null elements", 1, unbound);
        }
        eq("execute, text with a quote", 1, api.STMT_execute(stmt, new Parameter[] {
            new Parameter("3", 4, 0, 0), new Parameter("it's; DROP TABLE x", 12, 0, 0),
            new Parameter(null, -7, 0, 0)}));
        // Every byte 0x01-0xFF, and an accented letter, round-trip as Latin-1 characters.
        String all = latin1All();
        eq("execute, Latin-1", 1, api.STMT_execute(stmt, new Parameter[] {
            new Parameter("4", 4, 0, 0), new Parameter(all, 12, 0, 0), new Parameter("0", -7, 0, 0)}));
        eq("execute, é", 1, api.STMT_execute(stmt, new Parameter[] {
            new Parameter("5", 4, 0, 0), new Parameter("café", 12, 0, 0), new Parameter("0", -7, 0, 0)}));

        // A result: names, descriptions (BIT stays -7), rows and values.
        eq("execimm select", 0, api.STMT_execimm(stmt, "SELECT id, name, flag FROM " + table + " ORDER BY id"));
        String[] names = api.STMT_getColNames(stmt);
        check("getColNames", names != null && names.length == 3 && names[0].equalsIgnoreCase("id"),
              names == null ? null : String.join(",", names));
        ColDesc[] descs = api.STMT_getColDesc(stmt);
        check("getColDesc count", descs != null && descs.length == 3, descs == null ? null : descs.length);
        if (descs != null && descs.length == 3) {
            check("getColDesc name", descs[1].columnName.equalsIgnoreCase("name"), descs[1].columnName);
            eq("getColDesc BIT type", -7, descs[2].sqlType);
            eq("getColDesc integer type", 4, descs[0].sqlType);
            check("getColDesc absent texts", descs[0].typeName != null, descs[0].typeName);
        }
        List<String> values = new ArrayList<>();
        List<String> flags = new ArrayList<>();
        while (api.STMT_fetch(stmt) == 1) {
            values.add(api.STMT_getData(stmt, 2, 0));
            flags.add(api.STMT_getData(stmt, 3, 0));
        }
        check("fetched rows", values.size() >= 4, values.size());
        if (values.size() >= 4) {
            eq("value", "alpha", values.get(0));
            check("null value", flags.contains("{NULL}"), flags);
            check("quote value", values.contains("it's; DROP TABLE x"), values);
            check("Latin-1 bytes", values.contains(all), values);
            check("é", values.contains("café"), values);
        }
        eq("getData after the end", "{NULL}", api.STMT_getData(stmt, 2, 0));
        eq("getMoreResults", 0, api.STMT_getMoreResults(stmt));

        // Errors come back one by one, then "{NULL}".
        eq("syntax error", -1, api.STMT_execimm(stmt, "SELEKT nothing"));
        String first = api.ERROR_getErrors(conn, stmt);
        check("first message", first.startsWith("[") && !first.equals("{NULL}"), first);
        errors(conn, stmt);
        eq("no more messages", "{NULL}", api.ERROR_getErrors(conn, stmt));

        // A statement without a result.
        int fresh = api.CONN_createStatement(conn);
        ColDesc[] none = api.STMT_getColDesc(fresh);
        check("getColDesc without a result", none != null && none.length == 0, none == null ? null : none.length);
        eq("getColNames without a result", null, api.STMT_getColNames(fresh));
        eq("fetch without a result", 0, api.STMT_fetch(fresh));

        // Arguments that are no Latin-1 text are refused before the core sees them.
        String wide = thrown(() -> api.STMT_execimm(fresh, "SELECT 'Ā'"));
        check("U+0100", wide.startsWith("java.lang.IllegalArgumentException: vantorel_jdbc_CApi_STMT_execimm()"), wide);
        String nul = thrown(() -> api.STMT_prepare(fresh, "SELECT 1\u0000; DROP TABLE " + table));
        check("U+0000", nul.startsWith("java.lang.IllegalArgumentException: vantorel_jdbc_CApi_STMT_prepare()"), nul);
        String param = thrown(() -> api.STMT_execute(stmt, new Parameter[] {new Parameter("\u20ac", 12, 0, 0)}));
        check("parameter U+20AC", param.startsWith("java.lang.IllegalArgumentException: vantorel_jdbc_CApi_STMT_execute()"), param);
        String type = thrown(() -> api.CAT_getTables(fresh, null, null, null, new String[] {"T\u0100"}));
        check("table type U+0100", type.startsWith("java.lang.IllegalArgumentException"), type);

        // Catalog calls: tables with the catalog "%" are described as tables.
        eq("getTables %", 0, api.CAT_getTables(fresh, "%", null, null, null));
        ColDesc[] tables = api.STMT_getColDesc(fresh);
        check("getTables columns", tables != null && tables.length == 5, tables == null ? null : tables.length);
        if (tables != null && tables.length == 5) {
            eq("TABLE_CAT", "TABLE_CAT", tables[0].columnName);
            eq("TABLE_SCHEM", "TABLE_SCHEM", tables[1].columnName);
        }
        eq("getTables by name", 0, api.CAT_getTables(fresh, null, null, table, new String[] {"TABLE", null}));
        boolean found = false;
        while (api.STMT_fetch(fresh) == 1) found |= table.equalsIgnoreCase(api.STMT_getData(fresh, 3, 0));
        check("getTables finds the table", found, found);
        eq("getColumns", 0, api.CAT_getColumns(fresh, null, null, table, "%"));
        int columns = 0;
        while (api.STMT_fetch(fresh) == 1) columns++;
        eq("getColumns rows", 3, columns);
        eq("getPrimaryKeys", 0, api.CAT_getPrimaryKeys(fresh, null, null, table));
        eq("getTypeInfo", 0, api.CAT_getTypeInfo(fresh, 0));
        check("getTypeInfo row", api.STMT_fetch(fresh) == 1, "no row");
        eq("getIndexInfo", 0, api.CAT_getIndexInfo(fresh, null, null, table, false, true));
        eq("getSpecialColumns", 0, api.CAT_getSpecialColumns(fresh, 1, null, null, table, 0, true));
        eq("getTablePrivileges", 0, api.CAT_getTablePrivileges(fresh, null, null, table));
        // The SQLite driver has no SQLColumnPrivileges: the driver manager answers IM001 for
        // it; through the agent, the remote driver answers S1C00.
        int privileges = api.CAT_getColumnPrivileges(fresh, null, null, table, "%");
        String privilegesWhy = errors(conn, fresh);
        if (known("getColumnPrivileges")) {
            eq("getColumnPrivileges", -1, privileges);
            check("getColumnPrivileges: the reason",
                  privilegesWhy.startsWith(answerer == Answerer.SQLITE ? "[IM001]" : "[S1C00]"), privilegesWhy);
        }
        eq("getProcedures", 0, api.CAT_getProcedures(fresh, null, null, "%"));
        eq("getProcedureColumns", 0, api.CAT_getProcedureColumns(fresh, null, null, "%", "%"));
        eq("getCrossReference", 0, api.CAT_getCrossReference(fresh, null, null, table, null, null, null));
        errors(conn, fresh);

        // Options, information, cursor names, transactions.
        api.CONN_setOpt(conn, 0, 0);
        eq("autocommit off", 0, api.CONN_getOpt(conn, 0));
        exec(fresh, "INSERT INTO " + table + " VALUES (10, 'rolled back', 0)");
        api.CONN_transact(conn, false);
        api.CONN_setOpt(conn, 0, 1);
        eq("autocommit on", 1, api.CONN_getOpt(conn, 0));
        exec(fresh, "SELECT COUNT(*) FROM " + table + " WHERE id = 10");
        api.STMT_fetch(fresh);
        eq("rolled back", "0", api.STMT_getData(fresh, 1, 0));
        api.CONN_transact(conn, true);
        check("getInteger", api.STMT_getInteger(fresh, 0) >= 0, api.STMT_getInteger(fresh, 0));
        // Option 1, the most rows a result gives, reads back as set.
        eq("setInteger", 0, api.STMT_setInteger(fresh, 1, 100));
        eq("getInteger of the option set", 100, api.STMT_getInteger(fresh, 1));
        api.STMT_setCursorName(fresh, "jb_cursor");
        check("getCursorName", !api.STMT_getCursorName(fresh).isEmpty(), api.STMT_getCursorName(fresh));
        check("INFO_getString", !api.INFO_getString(conn, 17).equals("{NULL}"), api.INFO_getString(conn, 17));
        check("INFO_getInteger", api.INFO_getInteger(conn, 0) >= 0, api.INFO_getInteger(conn, 0));
        // The SQLite driver's SQLNativeSql does not return to its caller: there the translation
        // is tried on PostgreSQL (outputs). A back end that cannot translate answers absent
        // with its reason.
        if (answerer == Answerer.SQLITE) {
            System.out.println("NOT CHECKED " + bridge + ": nativeSQL: the SQLite driver's SQLNativeSql"
                               + " does not return to its caller (vantorel.test.pg tries it on PostgreSQL)");
        } else if (known("nativeSQL")) {
            nativeSql(conn, true);
        }
        // Nothing runs on the statement: the cancel succeeds without information.
        eq("cancel", 0, api.STMT_cancel(fresh));
        eq("cancel leaves no message", "", errors(conn, fresh));

        // Row sets. Both back ends fetch a row set and position in it (the client library
        // within the rowset its forward-only cursor holds). Neither updates the row: the
        // SQLite driver wants every column bound, and the client library's cursor is
        // forward-only (S1109).
        exec(fresh, "SELECT id, name FROM " + table + " ORDER BY id");
        eq("extendedFetch", 1, api.STMT_extendedFetch(fresh, 1, 1));
        int pos = api.STMT_setPos(fresh, 1, 0, 0);
        String posWhy = errors(conn, fresh);
        if (answerer == Answerer.SQLITE) {
            // With its rows read whole the driver adds information (1); stepping through them
            // (StepAPI = 1) it positions without (0).
            check("setPos: positioned", pos == 1 || pos == 0, pos + " " + posWhy);
        } else if (known("setPos")) {
            eq("setPos", 1, pos);
            eq("setPos leaves no message", "", posWhy);
        }
        int update = api.STMT_addUpdate(fresh, 1, 2, 0, new Parameter[] {null, new Parameter("changed", 12, 0, 1)});
        String updateWhy = errors(conn, fresh);
        if (known("addUpdate")) {
            eq("addUpdate", 0, update);
            check("addUpdate: the reason",
                  updateWhy.startsWith(answerer == Answerer.SQLITE ? "[S1000]" : "[S1109]"), updateWhy);
        }

        // Unknown handles answer their failure values.
        eq("nativeSQL unknown", "{NULL}", api.CONN_nativeSQL(0x7ffffff1, "SELECT 1"));
        eq("createStatement unknown", 0, api.CONN_createStatement(0x7ffffff1));
        eq("fetch unknown", -1, api.STMT_fetch(0x7ffffff1));
        eq("getErrors unknown", "{NULL}", api.ERROR_getErrors(0, 0));
        eq("getCursorName unknown", "{NULL}", api.STMT_getCursorName(0x7ffffff1));

        api.STMT_close(fresh);
        api.STMT_close(stmt);
        eq("fetch after close", -1, api.STMT_fetch(stmt));
        api.CONN_close(conn);
        eq("createStatement after close", 0, api.CONN_createStatement(conn));
    }

    private void nativeSql(int conn, boolean absentWithReason) {
        String translated = api.CONN_nativeSQL(conn, "SELECT {fn UCASE('a')}");
        String why = translated.equals("{NULL}") ? api.ERROR_getErrors(conn, 0) : "";
        check("nativeSQL", translated.contains("SELECT") || (absentWithReason && why.startsWith("[")),
              translated + " " + why);
        errors(conn, 0);
    }

    public static int[] run(String bridge, String connText) {
        BridgeCases c = new BridgeCases(bridge);
        c.database(connText);
        return new int[] {c.passed, c.failed};
    }

    // Output parameters over a back end that has them: an input, an output and an
    // input-output parameter of a procedure call come back once, absent where no output;
    // and a translation of the escape clauses.
    public static int[] outputs(String bridge, String connText) {
        BridgeCases c = new BridgeCases(bridge + " outputs");
        CApi api = c.api;
        int conn = api.CONN_driverConnect(connText);
        c.check("driverConnect", conn != 0, c.errors(0, 0));
        if (conn == 0) return new int[] {c.passed, c.failed};
        c.nativeSql(conn, false);
        int stmt = api.CONN_createStatement(conn);
        c.exec(stmt, "CREATE OR REPLACE FUNCTION jb_twice(IN i INTEGER, OUT o INTEGER, INOUT t TEXT) "
                     + "AS 'SELECT i * 2, t || ''!''' LANGUAGE SQL");
        c.eq("prepare call", 0, api.STMT_prepare(stmt, "{call jb_twice(?, ?, ?)}"));
        int r = api.STMT_execute(stmt, new Parameter[] {
            new Parameter("21", 4, 0, 0), new Parameter(null, 4, 0, 1), new Parameter("hey", 12, 0, 1)});
        c.check("execute call", r != -1, r + " " + c.errors(conn, stmt));
        String[] values = api.STMT_fetchPar(stmt);
        c.eq("output values", "{NULL},42,hey!", values == null ? null : String.join(",", values));
        c.eq("output values handed over once", null, api.STMT_fetchPar(stmt));
        c.exec(stmt, "DROP FUNCTION jb_twice(INTEGER, TEXT)");
        api.STMT_close(stmt);
        api.CONN_close(conn);
        return new int[] {c.passed, c.failed};
    }

    // How long the threads case waits for its threads, all told.
    public static final int THREADS_BOUND_SECONDS = 120;

    // Eight threads, each with its own connection and table, and one thread that cancels
    // their statements while they run.
    public static int[] threads(String bridge, String connText) throws InterruptedException {
        CApi api = new CApi();
        final int n = 8;
        final int rounds = 25;
        AtomicInteger good = new AtomicInteger();
        AtomicInteger bad = new AtomicInteger();
        int[] statements = new int[n];
        Thread[] workers = new Thread[n];
        for (int t = 0; t < n; t++) {
            final int id = t;
            workers[t] = new Thread(() -> {
                int conn = api.CONN_driverConnect(connText);
                int stmt = api.CONN_createStatement(conn);
                statements[id] = stmt;
                String table = "jb_" + bridge + "_t" + id;
                boolean ok = conn != 0 && stmt != 0
                    && api.STMT_execimm(stmt, "DROP TABLE IF EXISTS " + table) == 0
                    && api.STMT_execimm(stmt, "CREATE TABLE " + table + " (k INTEGER, v VARCHAR(20))") == 0
                    && api.STMT_prepare(stmt, "INSERT INTO " + table + " VALUES (?, ?)") == 0;
                for (int r = 0; ok && r < rounds; r++) {
                    int rc = api.STMT_execute(stmt, new Parameter[] {
                        new Parameter(Integer.toString(r), 4, 0, 0), new Parameter("v" + r, 12, 0, 0)});
                    ok = rc == 1;
                }
                if (ok) {
                    ok = api.STMT_execimm(stmt, "SELECT COUNT(*) FROM " + table) == 0 && api.STMT_fetch(stmt) == 1
                        && Integer.toString(rounds).equals(api.STMT_getData(stmt, 1, 0));
                }
                if (!ok) System.out.println(bridge + " thread " + id + " stopped (a cancel may land between rounds): " + api.ERROR_getErrors(conn, stmt));
                (ok ? good : bad).incrementAndGet();
                statements[id] = 0;
                api.STMT_close(stmt);
                api.CONN_close(conn);
            });
        }
        Thread canceller = new Thread(() -> {
            for (int i = 0; i < 200; i++) {
                int s = statements[i % n];
                if (s != 0) api.STMT_cancel(s);
                Thread.yield();
            }
        });
        for (Thread w : workers) w.start();
        canceller.start();
        // One bound for all of them: a thread that waits on a lock of the data source longer
        // than the data source's own lock time-out is stuck.
        long deadline = System.nanoTime() + THREADS_BOUND_SECONDS * 1_000_000_000L;
        for (Thread w : workers) w.join(Math.max(1, (deadline - System.nanoTime()) / 1_000_000));
        canceller.join(Math.max(1, (deadline - System.nanoTime()) / 1_000_000));
        // A cancel may land on an insert between rounds and fail it; every thread finished.
        int done = good.get() + bad.get();
        if (done != n) {
            System.out.println("FAILED " + bridge + ": " + done + " of " + n + " threads finished within "
                               + THREADS_BOUND_SECONDS + " s: the others wait on a lock of the data source"
                               + " that another thread's open statement holds, and the bridge runs one call"
                               + " at a time, so each wait lasts the data source's whole lock time-out (a"
                               + " SQLite data source: Timeout, 100 s when unset)");
        }
        return new int[] {done == n ? 1 : 0, done == n ? 0 : 1};
    }

    // Over the test-only bridge: the n-th allocation fails, for every n along each native,
    // until the native runs without a failure. Each failure must surface as the exception of
    // its place with the JVM intact; the messages seen are returned for the caller to check.
    public static int[] faults(String connText, List<String> seen) {
        BridgeCases c = new BridgeCases("faults");
        CApi api = c.api;
        int conn = api.CONN_driverConnect(connText);
        c.check("faults: driverConnect", conn != 0, c.errors(0, 0));
        if (conn == 0) return new int[] {c.passed, c.failed};
        int stmt = api.CONN_createStatement(conn);
        api.STMT_execimm(stmt, "DROP TABLE IF EXISTS jb_faults");
        api.STMT_execimm(stmt, "CREATE TABLE jb_faults (id INTEGER, name VARCHAR(20))");
        api.STMT_prepare(stmt, "INSERT INTO jb_faults VALUES (?, ?)");
        Call[] natives = {
            () -> api.STMT_execute(stmt, new Parameter[] {new Parameter("1", 4, 0, 0), new Parameter("x", 12, 0, 0)}),
            () -> api.STMT_execimm(stmt, "SELECT id, name FROM jb_faults"),
            () -> api.STMT_getColDesc(stmt),
            () -> api.STMT_getColNames(stmt),
            () -> api.CAT_getTables(stmt, null, null, "jb_faults", new String[] {"TABLE", "VIEW"}),
            () -> api.STMT_addUpdate(stmt, 1, 0, 0, new Parameter[] {new Parameter("1", 4, 0, 1)}),
            () -> api.INFO_getString(conn, 17),
            () -> api.ERROR_getErrors(conn, stmt),
        };
        for (int k = 0; k < natives.length; k++) {
            boolean clean = false;
            for (int n = 1; n < 200 && !clean; n++) {
                Faults.failAllocationAt(n);
                String t = thrown(natives[k]);
                Faults.failAllocationAt(0);
                if (t.equals("nothing")) {
                    clean = true;
                } else if (t.startsWith("java.lang.OutOfMemoryError: ")) {
                    seen.add(t.substring("java.lang.OutOfMemoryError: ".length()));
                } else {
                    c.check("faults: native " + k + " at " + n, false, t);
                }
                // After a failure the next call (with memory) works again.
                api.STMT_execimm(stmt, "SELECT id, name FROM jb_faults");
            }
            c.check("faults: native " + k + " ends without a failure", clean, "200 failures");
        }
        api.STMT_close(stmt);
        api.CONN_close(conn);
        return new int[] {c.passed, c.failed};
    }
}
