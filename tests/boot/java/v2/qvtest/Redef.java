package qvtest;

public final class Redef {
    public static String value() {
        return "v2";
    }
}
