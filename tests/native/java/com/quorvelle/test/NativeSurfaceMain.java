package com.quorvelle.test;

import java.io.File;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.Arrays;
import java.util.Comparator;

/**
 * Calls every native method of the three native classes, once with null/zero arguments and once
 * with real values, and prints "CALLED <JNI name> <descriptor>" for each that returned normally.
 *
 * Usage: NativeSurfaceMain app            classes from the application class path
 *        NativeSurfaceMain child <jar>    classes defined by a child loader of the platform loader,
 *                                         as an application server defines its libraries' classes
 */
public final class NativeSurfaceMain {
    private static final String PKG = "com.quorvelle.agent.common.natives.";
    private static int bad = 0;

    public static void main(String[] args) throws Exception {
        ClassLoader loader;
        if (args[0].equals("child")) {
            URL jar = new File(args[1]).toURI().toURL();
            loader = new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader());
        } else {
            loader = NativeSurfaceMain.class.getClassLoader();
        }
        for (String name : new String[] {"TraceNative", "CommonNative", "PluginNative"}) {
            Class<?> cls = Class.forName(PKG + name, true, loader);
            if (cls.getClassLoader() != loader) {
                System.out.println("WRONG_LOADER " + name + " " + cls.getClassLoader());
                bad++;
            }
            callAll(cls);
        }
        System.out.println(bad == 0 ? "SURFACE OK" : "SURFACE BAD " + bad);
        System.exit(bad == 0 ? 0 : 1);
    }

    private static void callAll(Class<?> cls) throws Exception {
        Object target = cls.getDeclaredConstructor().newInstance();
        Method[] methods = cls.getDeclaredMethods();
        Arrays.sort(methods, Comparator.comparing(Method::getName));
        for (Method m : methods) {
            if (!Modifier.isNative(m.getModifiers())) continue;
            String jniName = "Java_" + cls.getName().replace('.', '_') + "_" + m.getName();
            try {
                Object empty = m.invoke(target, arguments(m, false));
                Object full = m.invoke(target, arguments(m, true));
                checkResult(m, empty);
                checkResult(m, full);
                System.out.println("CALLED " + jniName + " " + descriptor(m));
            } catch (java.lang.reflect.InvocationTargetException e) {
                System.out.println("FAILED " + jniName + " " + e.getCause());
                bad++;
            }
        }
    }

    // setNodeEnter answers false and asynSendFuseState 0, whatever they are given.
    private static void checkResult(Method m, Object result) {
        Class<?> type = m.getReturnType();
        boolean ok = type == void.class
                || (type == boolean.class && Boolean.FALSE.equals(result))
                || (type == int.class && Integer.valueOf(0).equals(result));
        if (!ok) {
            System.out.println("RESULT " + m.getName() + " " + result);
            bad++;
        }
    }

    private static String descriptor(Method m) {
        StringBuilder sb = new StringBuilder("(");
        for (Class<?> t : m.getParameterTypes()) sb.append(typeCode(t));
        return sb.append(')').append(typeCode(m.getReturnType())).toString();
    }

    private static String typeCode(Class<?> t) {
        if (t.isArray()) return "[" + typeCode(t.getComponentType());
        if (t == void.class) return "V";
        if (t == int.class) return "I";
        if (t == long.class) return "J";
        if (t == boolean.class) return "Z";
        if (t == byte.class) return "B";
        return "L" + t.getName().replace('.', '/') + ";";
    }

    private static Object[] arguments(Method m, boolean full) {
        Class<?>[] types = m.getParameterTypes();
        Object[] values = new Object[types.length];
        for (int i = 0; i < types.length; i++) {
            Class<?> t = types[i];
            if (t == int.class) values[i] = full ? 8080 + i : 0;
            else if (t == long.class) values[i] = full ? (1L << 40) + i : 0L;
            else if (t == boolean.class) values[i] = full;
            else if (t == String.class) values[i] = full ? "v" + i + "\uD83D\uDE00\u00e9" : null;
            else if (t == String[].class) values[i] = full ? new String[] {"select " + i, null, ""} : null;
            else if (t == byte[].class) values[i] = full ? new byte[] {1, 2, 3} : null;
            else throw new IllegalStateException("unexpected parameter type " + t + " of " + m);
        }
        return values;
    }
}
