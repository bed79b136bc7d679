package com.tumvek.halqon.fields;

import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;

/**
 * Compares two host objects field by field, through every class up the hierarchy: numbers by
 * their bits, arrays element by element, host objects recursively, anything else by equals. So
 * two ways of building a value must give objects alike in every field, not only by equals.
 */
public final class FieldByField {
    private FieldByField() {}

    /**
     * Where two objects first differ.
     *
     * @param a one object
     * @param b the other
     * @return null when alike in every field, else the path to the first difference
     */
    public static String differs(Object a, Object b) throws IllegalAccessException {
        return differs(a, b, "");
    }

    private static String differs(Object a, Object b, String at) throws IllegalAccessException {
        if (a == b) return null;
        if (a == null || b == null) return at + ": null against non-null";
        if (a.getClass() != b.getClass()) return at + ": " + a.getClass() + " against " + b.getClass();
        Class<?> c = a.getClass();
        if (c.isArray()) {
            int n = Array.getLength(a);
            if (n != Array.getLength(b)) return at + ": length " + n + " against " + Array.getLength(b);
            Class<?> e = c.getComponentType();
            for (int i = 0; i < n; i++) {
                String d;
                if (e == double.class) {
                    d = Double.doubleToRawLongBits(Array.getDouble(a, i)) == Double.doubleToRawLongBits(Array.getDouble(b, i))
                            ? null : at + "[" + i + "]: other bits";
                } else if (e.isPrimitive()) {
                    d = Array.get(a, i).equals(Array.get(b, i)) ? null : at + "[" + i + "]: other value";
                } else {
                    d = differs(Array.get(a, i), Array.get(b, i), at + "[" + i + "]");
                }
                if (d != null) return d;
            }
            return null;
        }
        if (!c.getName().startsWith("com.tumvek.halqon.")) {
            return a.equals(b) ? null : at + ": " + a + " against " + b;
        }
        for (Class<?> k = c; k != Object.class; k = k.getSuperclass()) {
            List<Field> fields = new ArrayList<>();
            for (Field f : k.getDeclaredFields()) {
                if (!Modifier.isStatic(f.getModifiers())) fields.add(f);
            }
            for (Field f : fields) {
                f.setAccessible(true);
                String d = differs(f.get(a), f.get(b), at + "." + f.getName());
                if (d != null) return d;
            }
        }
        return null;
    }
}
