package qvtest;

import java.lang.instrument.ClassDefinition;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.lang.instrument.UnmodifiableClassException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.ProtectionDomain;
import java.util.Arrays;
import java.util.jar.JarFile;

/**
 * Calls every Instrumentation service the JDK runs on the agent record and prints one line per
 * answer. Arguments: the class file of Redef's second version, a jar holding qvboot.BootThing, a
 * jar holding qvsys.SysThing.
 */
public final class InstrumentApp {
    static final class Swap implements ClassFileTransformer {
        @Override
        public byte[] transform(ClassLoader loader, String name, Class<?> redefined, ProtectionDomain pd,
                                byte[] buf) {
            if (!"qvtest/Retr".equals(name)) {
                return null;
            }
            byte[] from = "alpha".getBytes(StandardCharsets.UTF_8);
            byte[] out = buf.clone();
            for (int i = 0; i + from.length <= out.length; i++) {
                if (Arrays.equals(Arrays.copyOfRange(out, i, i + from.length), from)) {
                    System.arraycopy("gamma".getBytes(StandardCharsets.UTF_8), 0, out, i, from.length);
                }
            }
            return out;
        }
    }

    public static void main(String[] args) throws Exception {
        Instrumentation inst = Agent.instrumentation();
        System.out.println("modifiable Redef=" + inst.isModifiableClass(Redef.class)
                + " int=" + inst.isModifiableClass(int.class));
        System.out.println("objectSize positive=" + (inst.getObjectSize(new long[16]) > 128));
        System.out.println("allLoaded hasApp="
                + Arrays.asList(inst.getAllLoadedClasses()).contains(InstrumentApp.class));
        System.out.println("initiated hasApp=" + Arrays.asList(
                inst.getInitiatedClasses(InstrumentApp.class.getClassLoader())).contains(InstrumentApp.class));

        System.out.println("redefine before=" + Redef.value());
        inst.redefineClasses(new ClassDefinition(Redef.class, Files.readAllBytes(Paths.get(args[0]))));
        System.out.println("redefine after=" + Redef.value());

        System.out.println("retransform before=" + Retr.value());
        Swap swap = new Swap();
        inst.addTransformer(swap, true);
        inst.retransformClasses(Retr.class);
        System.out.println("retransform after=" + Retr.value());
        try {
            inst.retransformClasses(int.class);
            System.out.println("unmodifiable no exception");
        } catch (UnmodifiableClassException e) {
            System.out.println("unmodifiable " + e.getClass().getName());
        }

        inst.setNativeMethodPrefix(swap, "qvprefix_");
        System.out.println("prefix set");
        inst.removeTransformer(swap);

        inst.appendToBootstrapClassLoaderSearch(new JarFile(args[1]));
        System.out.println("boot loader=" + Class.forName("qvboot.BootThing", true, null).getClassLoader());
        inst.appendToSystemClassLoaderSearch(new JarFile(args[2]));
        Class<?> sys = Class.forName("qvsys.SysThing");
        System.out.println("system loader is app=" + (sys.getClassLoader() == ClassLoader.getSystemClassLoader()));
    }
}
