package com.tumvek.halqon.startup;

import java.io.File;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * A host layer without the bulk codec: the library finds none, says nothing of it, and converts
 * object by object, both ways. The host layer is loaded by a class loader of its own that never
 * gives out the codec.
 */
public final class NoCodecTest {
    private NoCodecTest() {}

    static final String WITHHELD = "com.tumvek.halqon.BulkCodec";

    static final class WithholdingLoader extends URLClassLoader {
        WithholdingLoader(URL[] urls) {
            super(urls, ClassLoader.getPlatformClassLoader());
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (name.equals(WITHHELD)) throw new ClassNotFoundException(name + " is withheld");
            return super.loadClass(name, resolve);
        }
    }

    public static void main(String[] args) throws Exception {
        URL[] urls = {
            new File(System.getProperty("halqon.jar")).toURI().toURL(),
            new File(System.getProperty("halqon.probe.jar")).toURI().toURL(),
        };
        int failed = 0;
        try (WithholdingLoader loader = new WithholdingLoader(urls)) {
            Class<?> probe = loader.loadClass("com.tumvek.halqon.probe.StartupProbe");
            Method count = probe.getMethod("initializeCount");
            Method echo = probe.getMethod("echoesUnchanged");
            for (int attempt = 1; attempt <= 2; attempt++) {
                double n = (Double) count.invoke(null);
                boolean same = (Boolean) echo.invoke(null);
                System.out.println((n == 1 ? "ok     " : "FAILED ") + "call " + attempt + " runs, initialised once: " + n);
                System.out.println((same ? "ok     " : "FAILED ") + "call " + attempt + " echoes its value unchanged");
                if (n != 1) failed++;
                if (!same) failed++;
            }
        }
        System.exit(failed == 0 ? 0 : 1);
    }
}
