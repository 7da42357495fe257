// BareCases.java - the natives in a class loader that has CApi but neither Parameter nor
// ColDesc: each native that needs one of them raises ClassNotFoundException with its text.
package vantorel.jdbc;

public final class BareCases {
    private BareCases() {}

    private static String thrown(Runnable r) {
        try {
            r.run();
            return "nothing";
        } catch (Throwable t) {
            return t.getClass().getName() + ": " + t.getMessage();
        }
    }

    public static int[] run(String connText) {
        CApi api = new CApi();
        int[] counts = new int[2];
        int conn = api.CONN_driverConnect(connText);
        int stmt = api.CONN_createStatement(conn);
        String[][] cases = {
            {thrown(() -> api.STMT_execute(stmt, null)),
             "java.lang.ClassNotFoundException: :vantorel/jdbc/Parameter"},
            {thrown(() -> api.STMT_addUpdate(stmt, 1, 0, 0, null)),
             "java.lang.ClassNotFoundException: vantorel/jdbc/Parameter"},
            {thrown(() -> api.STMT_getColDesc(stmt)),
             "java.lang.ClassNotFoundException: vantorel/jdbc/ColDesc"},
            // Still missing at the next call: nothing was kept.
            {thrown(() -> api.STMT_getColDesc(stmt)),
             "java.lang.ClassNotFoundException: vantorel/jdbc/ColDesc"},
        };
        for (String[] c : cases) {
            if (c[0].equals(c[1])) {
                counts[0]++;
            } else {
                counts[1]++;
                System.out.println("FAILED bare: got [" + c[0] + "], want [" + c[1] + "]");
            }
        }
        api.CONN_close(conn);
        return counts;
    }
}
