package com.quorvelle.agent.main;

import java.lang.instrument.Instrumentation;

/** Entry class of the stand-in Java half. */
public final class QuorvelleAPMInit {
    public static void doInit(String options, Instrumentation inst) {
        System.out.println("[stand-in] doInit options=" + options);
    }

    public static void agentmain(String options, Instrumentation inst) {
        System.out.println("[stand-in] agentmain options=" + options);
    }
}
