package com.tumvek.halqon.startup;

import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * The library's start-up when a host class is missing at the first calls: each such call fails
 * with a JniException whose cause is the host's lookup failure, and once the class is there the
 * next call succeeds and the library is initialised exactly once. The host layer is loaded by a
 * class loader of its own that holds one class back until told otherwise.
 */
public final class StartupRetryTest {
    private StartupRetryTest() {}

    static final String HELD_BACK = "com.tumvek.halqon.mxarray.MxInt8Array";

    static final class GatedLoader extends URLClassLoader {
        volatile boolean holding = true;

        GatedLoader(URL[] urls) {
            super(urls, ClassLoader.getPlatformClassLoader());
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (holding && name.equals(HELD_BACK)) throw new ClassNotFoundException(name + " is held back");
            return super.loadClass(name, resolve);
        }
    }

    private static int passed = 0;
    private static int failed = 0;

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
            System.out.println("ok     " + what);
        } else {
            failed++;
            System.out.println("FAILED " + what);
        }
    }

    public static void main(String[] args) throws Exception {
        URL[] urls = {
            new File(System.getProperty("halqon.jar")).toURI().toURL(),
            new File(System.getProperty("halqon.probe.jar")).toURI().toURL(),
        };
        try (GatedLoader loader = new GatedLoader(urls)) {
            Method count = loader.loadClass("com.tumvek.halqon.probe.StartupProbe").getMethod("initializeCount");
            for (int attempt = 1; attempt <= 2; attempt++) {
                Throwable e = null;
                try {
                    count.invoke(null);
                } catch (InvocationTargetException x) {
                    e = x.getCause();
                }
                check(e != null && e.getClass().getName().equals("com.tumvek.halqon.JniException"),
                        "attempt " + attempt + " throws JniException: " + e);
                if (e == null) continue;
                check(("initializeMatlabIf: initializeStaticIds: cannot get classId for "
                                + HELD_BACK.replace('.', '/')).equals(e.getMessage()),
                        "attempt " + attempt + " message: " + e.getMessage());
                Throwable cause = e.getCause();
                boolean namesClass = false;
                for (Throwable c = cause; c != null; c = c.getCause()) {
                    namesClass |= String.valueOf(c.getMessage()).contains("MxInt8Array");
                }
                check(cause != null && namesClass, "attempt " + attempt + " cause is the failed lookup: " + cause);
            }
            loader.holding = false;
            for (int attempt = 3; attempt <= 5; attempt++) {
                double n = (Double) count.invoke(null);
                check(n == 1, "attempt " + attempt + " succeeds with the library initialised once: " + n);
            }
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }
}
