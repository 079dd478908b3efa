package qvtest;

import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Waits for an attach: prints its readiness, then runs until the file named by its first argument
 * exists (at most a minute), shows the marker text and exits with code 3.
 */
public final class AttachApp {
    public static void main(String[] args) throws Exception {
        System.out.println("attach-app ready");
        long deadline = System.currentTimeMillis() + 60_000;
        while (!Files.exists(Paths.get(args[0])) && System.currentTimeMillis() < deadline) {
            Thread.sleep(20);
        }
        System.out.println("marker=" + Marker.text());
        System.exit(3);
    }
}
