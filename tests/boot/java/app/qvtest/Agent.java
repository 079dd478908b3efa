package qvtest;

import java.lang.instrument.Instrumentation;
import java.util.List;

/** Reaches the stand-in agent class (put on the class path by the bootstrap) by reflection. */
final class Agent {
    private Agent() {}

    static Class<?> agentClass() throws Exception {
        return Class.forName("com.quorvelle.agent.main.QuorvelleAPMInit");
    }

    static Instrumentation instrumentation() throws Exception {
        return (Instrumentation) agentClass().getMethod("instrumentation").invoke(null);
    }

    @SuppressWarnings("unchecked")
    static List<String> seen() throws Exception {
        return (List<String>) agentClass().getMethod("seenClasses").invoke(null);
    }
}
