package com.quorvelle.test;

import com.quorvelle.agent.common.natives.PluginNative;

/**
 * Starts the engine through the test embedding library, records two traces through the plugin
 * natives on this thread and stays up while the send thread exports them.
 *
 * Usage: EndToEndMain <embedding library> <log dir> key=value...
 */
public final class EndToEndMain {
    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String[] keyValues = new String[2 * (args.length - 2)];
        for (int i = 2; i < args.length; i++) {
            int eq = args[i].indexOf('=');
            keyValues[2 * (i - 2)] = args[i].substring(0, eq);
            keyValues[2 * (i - 2) + 1] = args[i].substring(eq + 1);
        }
        Embed.startEngine(keyValues, args[1], "e2e");
        PluginNative plugin = new PluginNative();

        // A request served by Tomcat that calls a database and two HTTP services.
        Embed.openTrace();
        plugin.setTomcatPluginInfo("/shop/\uD83D\uDED2/cart", "shop-svc", 8080, 18080, "POST", "10.1.1.1",
                "trace-e2e-1", 77L << 33, "JAVA", 0, 1234567890123L, 5L, 6L, "span-from-1");
        plugin.setParameters("item", new String[] {"42", "\uD83C\uDF55"});
        plugin.setApiUrlPluginInfo("/shop/{item}/cart");
        plugin.setUserAgent("probe-test/1.0");
        plugin.setRespCode(201);
        Embed.openNode(1);
        plugin.setMysqlPluginInfo(new String[] {"select * from cart where id = ?"},
                new String[] {"select * from cart where id = 7", "update cart set n = 2"}, "shopdb",
                "mysql", "10.2.2.2", 3306, "SELECT");
        Embed.closeNode(11);
        Embed.openNode(2);
        plugin.setHttpClientPluginInfo("10.3.3.3", 8081, "http", "/stock/7", 99L, "span-h");
        Embed.closeNode(12);
        Embed.openNode(3);
        plugin.setFeignPluginInfo("10.3.3.3", 8081, "http", "/stock/7", 99L, "span-h");
        Embed.closeNode(13);
        Embed.closeNode(10);
        check(!Embed.traceOpen(), "the first trace did not end");

        // A consumed message whose producer sent no origin: typeFrom and spanIdFrom are null.
        Embed.openTrace();
        plugin.setKafkaConsumerInfo("mq-svc", 9092, "CONSUME", 9093, "10.5.5.5", "orders-topic", "kafka",
                "10.6.6.6", 9094, 3L, "span-k", 55L, "trace-e2e-2", null, 0, 7L, 8L, 9L, null, 10L);
        Embed.closeNode(20);
        check(!Embed.traceOpen(), "the second trace did not end");

        System.out.println("TRACES RECORDED");
        Thread.sleep(60_000);  // the test ends the process once the collector has both traces
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.out.println("E2E FAILED: " + what);
            System.exit(1);
        }
    }
}
