package qvtest;

/** Prints one line and exits with the code given as its argument. */
public final class Hello {
    public static void main(String[] args) {
        System.out.println("hello from the application");
        System.exit(args.length > 0 ? Integer.parseInt(args[0]) : 0);
    }
}
