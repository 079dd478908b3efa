package com.quorvelle.sample;

/** A running JVM for the agent to be attached to: it waits until agentmain has run, or a time limit. */
public final class AttachTarget {
    public static void main(String[] args) throws Exception {
        int seconds = args.length > 0 ? Integer.parseInt(args[0]) : 30;
        System.out.println("attach-target ready pid=" + ProcessHandle.current().pid());
        System.out.flush();
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        while (System.nanoTime() < end && System.getProperty("jvmprobe.attached") == null) {
            Thread.sleep(100);
        }
        System.out.println("attach-target done attached=" + (System.getProperty("jvmprobe.attached") != null));
    }
}
