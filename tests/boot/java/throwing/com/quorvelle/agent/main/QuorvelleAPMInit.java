package com.quorvelle.agent.main;

import java.lang.instrument.Instrumentation;

/** A stand-in whose entries fail, for the start-failure paths. */
public final class QuorvelleAPMInit {
    public static void doInit(String options, Instrumentation inst) {
        throw new IllegalStateException("stand-in doInit failed");
    }

    public static void agentmain(String options, Instrumentation inst) {
        throw new IllegalStateException("stand-in agentmain failed");
    }
}
