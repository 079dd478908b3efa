package qvtest;

import java.security.ProtectionDomain;

/** Stands in for the JDK's instrumentation object in the in-process relay tests. */
public final class FakeImpl {
    public static String mode = "null";
    public static int calls;

    byte[] transform(Module module, ClassLoader loader, String name, Class<?> redefined, ProtectionDomain pd,
                     byte[] buf, boolean retransformer) {
        calls++;
        if ("throw".equals(mode)) {
            throw new IllegalStateException("transformer failed");
        }
        if ("copy".equals(mode)) {
            byte[] out = new byte[buf.length + 1];
            System.arraycopy(buf, 0, out, 0, buf.length);
            out[buf.length] = retransformer ? (byte) 1 : (byte) 0;
            return out;
        }
        return null;
    }
}
