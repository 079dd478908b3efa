package com.quorvelle.bench;

import com.quorvelle.agent.common.natives.PluginNative;
import com.quorvelle.test.Embed;

/** The Java side of the native benchmark: loops of calls with setTomcatPluginInfo's arguments. */
public final class NativeBench {
    private static final PluginNative plugin = new PluginNative();
    private static final Embed embed = new Embed();
    // Values of a typical request; the strings are converted on every call.
    private static final String URI = "/shop/orders/123456/items";
    private static final String SN = "shop-service";
    private static final String METHOD = "POST";
    private static final String CLIENT = "10.20.30.40";
    private static final String TRACE = "7f3c9a2e-5b1d-4c8e-9f60-1a2b3c4d5e6f";
    private static final String TYPE_FROM = "JAVA";
    private static final String SPAN_FROM = "span-0001-0002";

    /** Loads the agent library and the embedding library and opens a trace on the calling thread. */
    public static void setUp(String agentLib, String embedLib) {
        System.load(agentLib);
        System.load(embedLib);
        Embed.openTrace();
    }

    public static boolean traceOpen() {
        return Embed.traceOpen();
    }

    public static void tomcat(int n) {
        for (int i = 0; i < n; i++) {
            plugin.setTomcatPluginInfo(URI, SN, 8080, 8443, METHOD, CLIENT, TRACE, 42L, TYPE_FROM, 0, 7L, 8L,
                    9L, SPAN_FROM);
        }
    }

    public static void empty(int n) {
        for (int i = 0; i < n; i++) {
            embed.emptyTomcatPluginInfo(URI, SN, 8080, 8443, METHOD, CLIENT, TRACE, 42L, TYPE_FROM, 0, 7L, 8L,
                    9L, SPAN_FROM);
        }
    }
}
