package com.quorvelle.sample;

/** The sample embedding's natives (libjvmprobe-sample.so): configure, start and drive the engine. */
final class SampleEngine {
    private SampleEngine() {}

    static native void configure(String[] keyValues, String logDir, String logName);
    static native void setIdentity(int accountId, long hostId, long agentId);
    static native void registerMethod(long id, String name);
    static native void start();
    static native int traceStart(long classId, long methodId, long signatureId);
    static native int nodeStart(long classId, long methodId, long signatureId);
    static native void nodeEnd(int line, String exceptionStack, String exceptionMsg);
    /** {collected, queued, processed, sent, dropped by the exporter, dropped at the queue}. */
    static native long[] counters();
    /** The status page as the monitor would write it now. */
    static native String[] statusPage();
}
