package qvtest;

/** Redefined by InstrumentApp with the class file of its second version. */
public final class Redef {
    public static String value() {
        return "v1";
    }
}
