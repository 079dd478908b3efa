package qvtest;

/** Retransformed by InstrumentApp with a transformer of its own. */
public final class Retr {
    public static String value() {
        return "alpha-beta";
    }
}
