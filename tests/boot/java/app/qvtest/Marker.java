package qvtest;

/** Its constant is what the stand-in's transformer rewrites. */
public final class Marker {
    public static String text() {
        return "quorvelle:original";
    }
}
