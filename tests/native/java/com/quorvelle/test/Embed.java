package com.quorvelle.test;

/** Natives of the test-only embedding library (tests/native/embed). */
public final class Embed {
    public static native void startEngine(String[] keyValues, String logDir, String logName);

    public static native void openTrace();

    public static native int openNode(int methodId);

    public static native void closeNode(int line);

    public static native boolean traceOpen();

    /** Does nothing: the cost of a JNI call with setTomcatPluginInfo's arguments. */
    public native void emptyTomcatPluginInfo(String uri, String sn, int sport, int localport,
            String httpmethod, String clientip, String traceId, long instanceId, String typeFrom,
            int sampling, long appIdFrom, long instanceIdFrom, long calledId, String spanIdFrom);
}
