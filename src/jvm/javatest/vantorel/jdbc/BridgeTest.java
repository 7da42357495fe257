// BridgeTest.java - the test runner of the native bridges on a real virtual machine. Each
// bridge gets a class loader of its own over the call-interface jar (a library is bound to
// one loader), so the QELM bridge and the ODBC bridge run side by side in this one JVM;
// their threads run at the same time. System properties:
//   vantorel.test.jar, vantorel.test.barejar   the jar with and without Parameter/ColDesc
//   vantorel.test.odbc   connection text for vtrjodbc (an ODBC data source)
//   vantorel.test.qelm   connection text for vtrjqelm (a data source of qelm.ini)
//   vantorel.test.faults connection text for the test-only bridges (allocation faults)
//   vantorel.test.pg     connection text for vtrjodbc to a database with output parameters
// Ends with "N passed, N failed" and exits non-zero on any failure. Without a bridge to run
// (none of odbc, qelm and faults) or without the jar, it says what it lacks and exits 2.
package vantorel.jdbc;

import java.io.File;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;

public final class BridgeTest {
    private static int passed;
    private static int failed;

    private BridgeTest() {}

    private static ClassLoader loaderFor(String jarProperty, String library) throws Exception {
        URL jar = new File(System.getProperty(jarProperty)).toURI().toURL();
        ClassLoader loader = new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader());
        System.setProperty("vantorel.jdbc.library", library);
        Class.forName("vantorel.jdbc.CApi", true, loader);  // loads the library into this loader
        return loader;
    }

    private static Object call(ClassLoader loader, String cls, String method, Class<?>[] types, Object... args)
            throws Exception {
        Method m = Class.forName("vantorel.jdbc." + cls, true, loader).getMethod(method, types);
        return m.invoke(null, args);
    }

    private static void add(String what, int[] counts) {
        passed += counts[0];
        failed += counts[1];
        System.out.println(what + ": " + counts[0] + " passed, " + counts[1] + " failed");
    }

    private static final Class<?>[] TWO_STRINGS = {String.class, String.class};

    public static void main(String[] args) throws Exception {
        String odbc = System.getProperty("vantorel.test.odbc");
        String qelm = System.getProperty("vantorel.test.qelm");
        String faults = System.getProperty("vantorel.test.faults");
        String lacks = null;
        if (odbc == null && qelm == null && faults == null) {
            lacks = "nothing to run: give -Dvantorel.test.odbc=<connection text> (vtrjodbc, a data"
                    + " source of unixODBC), -Dvantorel.test.qelm=<connection text> (vtrjqelm, a data"
                    + " source of qelm.ini) or -Dvantorel.test.faults=<connection text> (the test-only"
                    + " bridges); vantorel.jdbc.library is not read by this runner";
        } else if (System.getProperty("vantorel.test.jar") == null
                   || (faults != null && System.getProperty("vantorel.test.barejar") == null)) {
            lacks = "-Dvantorel.test.jar=<path of vtrcapi.jar> is missing"
                    + (faults != null ? " (and -Dvantorel.test.barejar=<path of vtrcapi_bare.jar>"
                                        + " for vantorel.test.faults)" : "");
        }
        if (lacks != null) {
            System.out.println("BridgeTest: " + lacks);
            System.exit(2);
        }
        List<String[]> bridges = new ArrayList<>();
        if (odbc != null) bridges.add(new String[] {"vtrjodbc", odbc});
        if (qelm != null) bridges.add(new String[] {"vtrjqelm", qelm});
        List<ClassLoader> loaders = new ArrayList<>();
        for (String[] b : bridges) {
            ClassLoader loader = loaderFor("vantorel.test.jar", b[0]);
            loaders.add(loader);
            add(b[0], (int[]) call(loader, "BridgeCases", "run", TWO_STRINGS, b[0], b[1]));
        }
        String pg = System.getProperty("vantorel.test.pg");
        if (pg != null && odbc != null) {
            add("vtrjodbc outputs", (int[]) call(loaders.get(0), "BridgeCases", "outputs", TWO_STRINGS, "vtrjodbc", pg));
        }
        // Every bridge's threads at once.
        List<Thread> runs = new ArrayList<>();
        List<int[]> results = new ArrayList<>();
        for (int i = 0; i < bridges.size(); i++) {
            final int k = i;
            int[] slot = new int[] {0, 1};
            results.add(slot);
            Thread t = new Thread(() -> {
                try {
                    int[] r = (int[]) call(loaders.get(k), "BridgeCases", "threads", TWO_STRINGS,
                                           bridges.get(k)[0], bridges.get(k)[1]);
                    slot[0] = r[0];
                    slot[1] = r[1];
                } catch (Exception e) {
                    e.printStackTrace(System.out);
                }
            });
            runs.add(t);
            t.start();
        }
        // The threads case ends its own wait at its bound; this one is a little longer.
        long deadline = System.nanoTime() + (BridgeCases.THREADS_BOUND_SECONDS + 30) * 1_000_000_000L;
        for (int i = 0; i < runs.size(); i++) {
            runs.get(i).join(Math.max(1, (deadline - System.nanoTime()) / 1_000_000));
            if (runs.get(i).isAlive()) {
                System.out.println("FAILED " + bridges.get(i)[0] + " threads: the case did not end within "
                                   + (BridgeCases.THREADS_BOUND_SECONDS + 30) + " s");
            }
            add(bridges.get(i)[0] + " threads", results.get(i));
        }
        if (faults != null) {
            ClassLoader full = loaderFor("vantorel.test.jar", "vtrjtest");
            List<String> seen = new ArrayList<>();
            add("allocation faults", (int[]) call(full, "BridgeCases", "faults",
                                                  new Class<?>[] {String.class, List.class}, faults, seen));
            String[] want = {":s_alloc()", ":HStringToString()", ":vantorel_jdbc_CApi_STMT_execute()",
                             ":StringArrayToHArrayOfString()", ":ColDescArrayToHArrayOfObject()",
                             ":vantorel_jdbc_CApi_CAT_getTables()", "vantorel_jdbc_CApi_STMT_addUpdate()",
                             ":vantorel_jdbc_CApi_STMT_addUpdate()"};
            int[] counts = new int[2];
            for (String w : want) {
                if (seen.contains(w)) {
                    counts[0]++;
                } else {
                    counts[1]++;
                    System.out.println("FAILED faults: no OutOfMemoryError with " + w + " among " + seen);
                }
            }
            add("fault messages", counts);
            ClassLoader bare = loaderFor("vantorel.test.barejar", "vtrjtestbare");
            add("missing classes", (int[]) call(bare, "BareCases", "run", new Class<?>[] {String.class}, faults));
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }
}
