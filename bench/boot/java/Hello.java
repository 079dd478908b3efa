/** The smallest program: the start-up benchmark measures the JVM around it. */
public final class Hello {
    public static void main(String[] args) {
        System.out.println("hello");
    }
}
