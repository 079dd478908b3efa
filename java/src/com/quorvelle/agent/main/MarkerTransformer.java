package com.quorvelle.agent.main;

import java.lang.instrument.ClassFileTransformer;
import java.nio.charset.StandardCharsets;
import java.security.ProtectionDomain;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Rewrites the constant "quorvelle:original" into "quorvelle:modified" (same length, so the class
 * file stays valid) in classes of the package qvtest, which makes the relay visible in a program's
 * output. Every other class gets null (unchanged) after one prefix test.
 *
 * Its first change loads a helper class from inside the transformer: that load must not come back
 * here (the bootstrap's reentrancy token), which seenClasses() lets a test check.
 */
final class MarkerTransformer implements ClassFileTransformer {
    private static final byte[] FROM = "quorvelle:original".getBytes(StandardCharsets.UTF_8);
    private static final byte[] TO = "quorvelle:modified".getBytes(StandardCharsets.UTF_8);

    private final List<String> seen = new ArrayList<>();
    private final AtomicInteger transformed = new AtomicInteger();

    @Override
    public byte[] transform(ClassLoader loader, String className, Class<?> classBeingRedefined,
                            ProtectionDomain protectionDomain, byte[] classfileBuffer) {
        if (className == null) {
            return null;
        }
        boolean watched = className.startsWith("qvtest/");
        if (!watched && !className.startsWith("com/quorvelle/agent/main/")) {
            return null;
        }
        synchronized (seen) {
            seen.add(className);
        }
        if (!watched) {
            return null;
        }
        byte[] out = null;
        for (int at = indexOf(classfileBuffer, 0); at >= 0; at = indexOf(classfileBuffer, at + FROM.length)) {
            if (out == null) {
                out = classfileBuffer.clone();
            }
            System.arraycopy(TO, 0, out, at, TO.length);
        }
        if (out != null) {
            Helper.touch();
            transformed.incrementAndGet();
        }
        return out;
    }

    List<String> seen() {
        synchronized (seen) {
            return new ArrayList<>(seen);
        }
    }

    int transformed() {
        return transformed.get();
    }

    private static int indexOf(byte[] data, int from) {
        outer:
        for (int i = from; i + FROM.length <= data.length; i++) {
            for (int k = 0; k < FROM.length; k++) {
                if (data[i + k] != FROM[k]) {
                    continue outer;
                }
            }
            return i;
        }
        return -1;
    }

    /** Loaded on the first change, by the transformer's own thread, while it is inside transform. */
    static final class Helper {
        static void touch() {}
    }
}
