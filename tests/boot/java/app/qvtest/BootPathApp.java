package qvtest;

/** Tells by which loader the Boot-Class-Path test classes and the agent class are found. */
public final class BootPathApp {
    public static void main(String[] args) throws Exception {
        for (String name : args) {
            try {
                Class<?> c = Class.forName(name, false, null);
                System.out.println(name + " boot=" + (c.getClassLoader() == null));
            } catch (ClassNotFoundException e) {
                System.out.println(name + " boot=missing");
            }
        }
    }
}
