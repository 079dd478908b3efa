package com.quorvelle.agent.main;

import com.quorvelle.agent.common.natives.TraceNative;
import java.lang.instrument.Instrumentation;

/**
 * An agent class that reports what the bootstrap handed it: the option string as code points (so
 * that the console's encoding cannot hide a wrong character), and whether a native of the agent
 * library answers inside the entry and from a thread the entry started.
 */
public final class QuorvelleAPMInit {
    private QuorvelleAPMInit() {}

    public static void doInit(String options, Instrumentation inst) {
        report("doInit", options);
    }

    public static void agentmain(String options, Instrumentation inst) {
        report("agentmain", options);
    }

    private static void report(String entry, String options) {
        System.out.println("[probe] " + entry + " options=" + codePoints(options));
        System.out.println("[probe] " + entry + " native inside=" + callNative());
        Thread later = new Thread(QuorvelleAPMInit::callUntilBound, "probe-native");
        later.setDaemon(true);
        later.start();
    }

    /** The JVM may bind the library's natives only after the entry returned: retry, bounded. */
    private static void callUntilBound() {
        long deadline = System.nanoTime() + 30_000_000_000L;
        String answer = callNative();
        while (answer.startsWith("java.lang.UnsatisfiedLinkError") && System.nanoTime() < deadline) {
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                return;
            }
            answer = callNative();
        }
        System.out.println("[probe] native from thread=" + answer);
    }

    private static String callNative() {
        try {
            return Integer.toString(new TraceNative().asynSendFuseState());
        } catch (Throwable t) {
            return t.getClass().getName();
        }
    }

    private static String codePoints(String s) {
        if (s == null) {
            return "null";
        }
        StringBuilder b = new StringBuilder();
        s.codePoints().forEach(c -> b.append(b.length() == 0 ? "" : " ").append(Integer.toHexString(c)));
        return b.toString();
    }
}
