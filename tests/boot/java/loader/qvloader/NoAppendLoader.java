package qvloader;

/** A system class loader without appendToClassPathForInstrumentation: it cannot take an agent jar late. */
public final class NoAppendLoader extends ClassLoader {
    public NoAppendLoader(ClassLoader parent) {
        super(parent);
    }
}
