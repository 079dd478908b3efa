/**
 * Loads (defines, without initialising) the classes bench.C0 .. bench.C<n-1> from the class path and
 * prints the time the loading took, in nanoseconds: "load-ns <n>".
 */
public final class LoadMany {
    public static void main(String[] args) throws Exception {
        int n = Integer.parseInt(args[0]);
        ClassLoader loader = LoadMany.class.getClassLoader();
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            Class.forName("bench.C" + i, false, loader);
        }
        long elapsed = System.nanoTime() - start;
        System.out.println("load-ns " + elapsed);
    }
}
