package com.quorvelle.agent.main;

import java.lang.instrument.Instrumentation;
import java.util.ArrayList;
import java.util.List;

/**
 * Entry class of the stand-in Java half: started by the native bootstrap through "doInit" at VM
 * start-up and through "agentmain" on attach. It keeps the Instrumentation it was given, reports the
 * capabilities it got and installs the marker transformer.
 */
public final class QuorvelleAPMInit {
    private static volatile Instrumentation instrumentation;
    private static volatile String options;
    private static volatile MarkerTransformer transformer;

    private QuorvelleAPMInit() {}

    public static void doInit(String options, Instrumentation inst) {
        start("doInit", options, inst);
    }

    public static void agentmain(String options, Instrumentation inst) {
        start("agentmain", options, inst);
    }

    private static void start(String entry, String opts, Instrumentation inst) {
        instrumentation = inst;
        options = opts;
        // StringBuilder, not '+': string concatenation bootstraps method handles, a hundred classes
        // and tens of milliseconds at start-up.
        System.out.println(new StringBuilder("[stand-in] ").append(entry).append(" options=").append(opts));
        System.out.println(new StringBuilder("[stand-in] capabilities redefine=")
                .append(inst.isRedefineClassesSupported())
                .append(" retransform=").append(inst.isRetransformClassesSupported())
                .append(" prefix=").append(inst.isNativeMethodPrefixSupported()));
        MarkerTransformer t = new MarkerTransformer();
        transformer = t;
        // Loads are enough for the marker; a retransform-capable one would see every load twice.
        inst.addTransformer(t, false);
    }

    /** The Instrumentation handed to the last start, or null before it. */
    public static Instrumentation instrumentation() {
        return instrumentation;
    }

    /** The option string of the last start. */
    public static String options() {
        return options;
    }

    /** The class names the marker transformer was asked about (watched packages only), in order. */
    public static List<String> seenClasses() {
        MarkerTransformer t = transformer;
        return t == null ? new ArrayList<>() : t.seen();
    }

    /** How many classes the marker transformer changed. */
    public static int transformedCount() {
        MarkerTransformer t = transformer;
        return t == null ? 0 : t.transformed();
    }
}
