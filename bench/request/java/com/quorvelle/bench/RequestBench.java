package com.quorvelle.bench;

import com.quorvelle.agent.common.natives.PluginNative;
import com.quorvelle.test.Embed;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.LockSupport;

/**
 * The Java side of the request benchmark: a pool of request threads, each request a trace with a
 * Tomcat entry and two child nodes, paced to one total rate whatever the pool size.
 */
public final class RequestBench {
    private static final PluginNative plugin = new PluginNative();
    // Requests a thread runs back to back before it parks: the same for every pool size, so the
    // cost of parking and waking is the same share of every request.
    private static final int BURST = 32;

    /** Loads the agent library and the embedding library and starts the engine. */
    public static void setUp(String agentLib, String embedLib, String[] keyValues, String logDir) {
        System.load(agentLib);
        System.load(embedLib);
        Embed.startEngine(keyValues, logDir, "request_bench");
    }

    static void request() {
        Embed.openTrace();
        plugin.setTomcatPluginInfo("/shop/orders/123456/items", "shop-service", 8080, 8443, "POST",
                "10.20.30.40", "", 42L, "JAVA", 0, 7L, 8L, 9L, "span-0001-0002");
        Embed.openNode(1);
        Embed.closeNode(11);
        Embed.openNode(2);
        Embed.closeNode(12);
        Embed.closeNode(10);  // the root: the trace goes to the queue
    }

    /**
     * Runs `threads` request threads at `perSecond` requests per second in total: first `warmUpMs`
     * untimed, then `measureMs` timed. Returns {application-thread CPU ns per request, requests}.
     * With `empty` a request does nothing: what the pacing itself costs (parking, waking).
     */
    public static double[] run(int threads, int perSecond, int warmUpMs, int measureMs, boolean empty)
            throws Exception {
        ThreadMXBean mx = ManagementFactory.getThreadMXBean();
        AtomicLong cpuNs = new AtomicLong();
        AtomicLong requests = new AtomicLong();
        CountDownLatch done = new CountDownLatch(threads);
        long burstGapNs = (long) (1e9 * BURST * threads / perSecond);
        long start = System.nanoTime() + 50_000_000L;
        long measureFrom = start + warmUpMs * 1_000_000L;
        long end = measureFrom + measureMs * 1_000_000L;
        for (int t = 0; t < threads; t++) {
            // Threads start spread over one gap, so the total rate is even.
            long first = start + burstGapNs * t / threads;
            Thread th = new Thread(() -> {
                long next = first;
                long cpu0 = -1;
                long n = 0;
                while (true) {
                    long now = System.nanoTime();
                    if (cpu0 < 0 && now >= measureFrom) cpu0 = mx.getCurrentThreadCpuTime();
                    if (now >= end) break;
                    if (now < next) {
                        LockSupport.parkNanos(next - now);
                        continue;
                    }
                    if (!empty) for (int i = 0; i < BURST; i++) request();
                    if (cpu0 >= 0) n += BURST;
                    next += burstGapNs;
                }
                cpuNs.addAndGet(mx.getCurrentThreadCpuTime() - cpu0);
                requests.addAndGet(n);
                done.countDown();
            });
            th.setDaemon(true);
            th.start();
        }
        done.await();
        return new double[] {requests.get() == 0 ? 0 : (double) cpuNs.get() / requests.get(), requests.get()};
    }
}
