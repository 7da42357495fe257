// Faults.java - the allocation fault seam of the test-only bridges (vtrjtest, vtrjtestbare):
// the n-th allocation of the bridge from now fails (0: none).
package vantorel.jdbc;

public final class Faults {
    private Faults() {}

    public static native void failAllocationAt(int n);
}
