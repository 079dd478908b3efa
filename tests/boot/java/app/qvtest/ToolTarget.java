package qvtest;

/** AttachApp under a main class name that no other test runs, for finding a JVM by its name. */
public final class ToolTarget {
    public static void main(String[] args) throws Exception {
        AttachApp.main(args);
    }
}
