package com.quorvelle.sample;

import com.quorvelle.agent.common.natives.PluginNative;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A small "shop" that serves simulated requests on several threads and traces each of them through
 * the sample embedding and the plugin natives, the way an instrumented application server would.
 *
 * Options: --mode tcp|http, --tcp-port N, --http-port N, --threads N, --requests N (per thread),
 * --seconds N (run for a time instead of a count), --log-dir DIR, --stats (one latency line per
 * second), --drain-seconds N (how long to wait for the exporter to empty the queue at the end),
 * --exit-code N (the exit code to end with), --log-level WORD, --log-size MiB, --log-num N.
 */
public final class SampleApp {
    private static final PluginNative PLUGIN = new PluginNative();

    private static final long CONTROLLER = 101, REPOSITORY = 201, CLIENT = 301;

    public static void main(String[] args) throws Exception {
        Options o = Options.parse(args);
        System.load(o.lib);
        String[] config = {
            "switch.tcp.mode", o.mode.equals("tcp") ? "true" : "false",
            "tcp.connect.ip", "127.0.0.1",
            "tcp.connect.port", Integer.toString(o.tcpPort),
            "ConfigDomain", "http://127.0.0.1:" + o.httpPort,
            "appName", "demo-shop",
            "tracer.max.stacks", "500",
            "tracer.min.method.time", "0",
            "heartbeat.cycle.interval", "1",
            "agent.log.level", o.logLevel,
            "agent.log.size", Integer.toString(o.logSizeMiB),
            "agent.log.num", Integer.toString(o.logFiles),
        };
        SampleEngine.configure(config, o.logDir, "jvmprobe");
        SampleEngine.setIdentity(7, 42, 4242);
        SampleEngine.registerMethod(CONTROLLER, "com.demo.shop.OrderController.checkout");
        SampleEngine.registerMethod(REPOSITORY, "com.demo.shop.OrderRepository.find");
        SampleEngine.registerMethod(CLIENT, "com.demo.shop.InventoryClient.reserve");
        SampleEngine.start();

        long deadline = o.seconds > 0 ? System.nanoTime() + o.seconds * 1_000_000_000L : Long.MAX_VALUE;
        Latencies latencies = new Latencies();
        AtomicLong served = new AtomicLong();
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < o.threads; t++) {
            final int worker = t;
            Thread th = new Thread(() -> {
                for (int i = 0; (o.seconds > 0 ? System.nanoTime() < deadline : i < o.requests); i++) {
                    long begin = System.nanoTime();
                    serve(worker, i);
                    latencies.add(System.nanoTime() - begin);
                    served.incrementAndGet();
                    if (o.pauseMicros > 0) sleepMicros(o.pauseMicros);
                }
            }, "shop-worker-" + t);
            workers.add(th);
            th.start();
        }
        Thread stats = o.stats ? startStats(latencies) : null;
        for (Thread th : workers) th.join();
        if (stats != null) stats.interrupt();

        long[] c = waitForDrain(o.drainSeconds);
        System.out.println("served=" + served.get() + " collected=" + c[0] + " queued=" + c[1]
                + " processed=" + c[2] + " sent=" + c[3] + " dropped=" + c[4] + " queue_dropped=" + c[5]
                + " p99_us=" + latencies.total().percentile(99) / 1000);
        for (String line : SampleEngine.statusPage()) System.out.println("status: " + line);
        System.out.flush();
        System.exit(o.exitCode);
    }

    /** One request: an entry, a database query, a call to another service, a response code. */
    private static void serve(int worker, int i) {
        String traceId = "demo-" + worker + "-" + i;
        SampleEngine.traceStart(100, CONTROLLER, 102);
        PLUGIN.setTomcatPluginInfo("/shop/checkout", "127.0.0.1", 8080, 8080, "POST", "10.0.0.7",
                traceId, 0L, "", 0, 0L, 0L, 0L, "");
        PLUGIN.setParameters("item", new String[] {Integer.toString(i % 100)});

        if (SampleEngine.nodeStart(200, REPOSITORY, 202) == 1) {
            PLUGIN.setMysqlPluginInfo(new String[] {"select * from orders where id = ?"},
                    new String[] {"select * from orders where id = " + i}, "shop", "jdbc:mysql",
                    "127.0.0.1", 3306, "SELECT");
            SampleEngine.nodeEnd(31, "", "");
        }
        if (SampleEngine.nodeStart(300, CLIENT, 302) == 1) {
            PLUGIN.setHttpClientPluginInfo("127.0.0.1", 9090, "http", "/inventory/reserve", 0L, "span-" + i);
            SampleEngine.nodeEnd(57, "", "");
        }
        PLUGIN.setRespCode(200);
        SampleEngine.nodeEnd(12, "", "");
    }

    private static long[] waitForDrain(int seconds) throws InterruptedException {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        long[] c = SampleEngine.counters();
        while (c[1] > 0 && System.nanoTime() < end) {
            Thread.sleep(50);
            c = SampleEngine.counters();
        }
        Thread.sleep(300);  // the last frames leave the socket after the exporter counted them
        return SampleEngine.counters();
    }

    private static Thread startStats(Latencies latencies) {
        Thread th = new Thread(() -> {
            long second = 0;
            while (!Thread.currentThread().isInterrupted()) {
                try {
                    Thread.sleep(1000);
                } catch (InterruptedException e) {
                    return;
                }
                Latencies.Window w = latencies.takeWindow();
                long[] c = SampleEngine.counters();
                System.out.println("stats second=" + (++second) + " requests=" + w.count()
                        + " p50_us=" + w.percentile(50) / 1000 + " p99_us=" + w.percentile(99) / 1000
                        + " collected=" + c[0] + " queued=" + c[1] + " sent=" + c[3]
                        + " rss_kb=" + rssKb());
                System.out.flush();
            }
        }, "shop-stats");
        th.setDaemon(true);
        th.start();
        return th;
    }

    static long rssKb() {
        try {
            for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        } catch (Exception e) {
            return -1;
        }
        return -1;
    }

    private static void sleepMicros(long micros) {
        try {
            Thread.sleep(micros / 1000, (int) (micros % 1000) * 1000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Request latencies in nanoseconds: a per-second window and the whole run. */
    static final class Latencies {
        private Window window = new Window();
        private final Window total = new Window();

        synchronized void add(long nanos) {
            window.add(nanos);
            total.add(nanos);
        }

        synchronized Window takeWindow() {
            Window w = window;
            window = new Window();
            return w;
        }

        synchronized Window total() {
            return total;
        }

        static final class Window {
            private long[] values = new long[1024];
            private int count;

            void add(long v) {
                if (count == values.length) values = Arrays.copyOf(values, count * 2);
                values[count++] = v;
            }

            int count() {
                return count;
            }

            long percentile(int p) {
                if (count == 0) return 0;
                long[] sorted = Arrays.copyOf(values, count);
                Arrays.sort(sorted);
                int index = (int) Math.min(count - 1, Math.ceil(p / 100.0 * count) - 1);
                return sorted[Math.max(0, index)];
            }
        }
    }

    static final class Options {
        String mode = "tcp", logDir = ".", lib = "", logLevel = "INFO";
        int tcpPort, httpPort, threads = 2, requests = 10, seconds, drainSeconds = 10, exitCode;
        int logSizeMiB = 50, logFiles = 4;
        long pauseMicros;
        boolean stats;

        static Options parse(String[] args) {
            Options o = new Options();
            o.lib = System.getProperty("jvmprobe.sample.lib", "");
            for (int i = 0; i < args.length; i++) {
                String a = args[i];
                if (a.equals("--stats")) { o.stats = true; continue; }
                if (i + 1 >= args.length) throw new IllegalArgumentException("missing value for " + a);
                String v = args[++i];
                switch (a) {
                    case "--mode": o.mode = v; break;
                    case "--tcp-port": o.tcpPort = Integer.parseInt(v); break;
                    case "--http-port": o.httpPort = Integer.parseInt(v); break;
                    case "--threads": o.threads = Integer.parseInt(v); break;
                    case "--requests": o.requests = Integer.parseInt(v); break;
                    case "--seconds": o.seconds = Integer.parseInt(v); break;
                    case "--pause-us": o.pauseMicros = Long.parseLong(v); break;
                    case "--drain-seconds": o.drainSeconds = Integer.parseInt(v); break;
                    case "--log-dir": o.logDir = v; break;
                    case "--log-level": o.logLevel = v; break;
                    case "--log-size": o.logSizeMiB = Integer.parseInt(v); break;
                    case "--log-num": o.logFiles = Integer.parseInt(v); break;
                    case "--lib": o.lib = v; break;
                    case "--exit-code": o.exitCode = Integer.parseInt(v); break;
                    default: throw new IllegalArgumentException("unknown option " + a);
                }
            }
            if (o.lib.isEmpty()) throw new IllegalArgumentException("--lib <libjvmprobe-sample.so> is required");
            return o;
        }
    }
}
