package qvtest;

import java.util.List;

/** Shows the class-file-load relay: the marker text as the transformer left it, and what it saw. */
public final class RelayApp {
    public static void main(String[] args) throws Exception {
        System.out.println("marker=" + Marker.text());
        List<String> seen = Agent.seen();
        System.out.println("markerSeen=" + seen.contains("qvtest/Marker"));
        System.out.println("helperSeen=" + seen.contains("com/quorvelle/agent/main/MarkerTransformer$Helper"));
        System.out.println("agentLoader=" + Agent.agentClass().getClassLoader());
    }
}
