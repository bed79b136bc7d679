package com.tumvek.halqon.mxarray;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A structure array: an ordered list of field names shared by every element, and one value
 * per element and field. Elements are addressed by a 0-based linear index.
 */
public class MxStructArray extends MxArray {
    private final String[] fieldNames;
    private final Map<String, Integer> fieldIndex = new HashMap<>();
    // Element-major: the fields of element e are values[e * nf .. e * nf + nf).
    private final MxArray[] values;

    /** A structure array whose every field of every element holds the 0x0 double. */
    public MxStructArray(int[] dims, String[] fieldNames) {
        super(dims);
        this.fieldNames = fieldNames.clone();
        for (int f = 0; f < this.fieldNames.length; f++) {
            String name = this.fieldNames[f];
            if (name == null) throw new NullPointerException("field name " + f);
            if (fieldIndex.put(name, f) != null) throw new IllegalArgumentException("duplicate field name " + name);
        }
        values = new MxArray[Math.multiplyExact(mxGetLinearSize(), this.fieldNames.length)];
        Arrays.fill(values, MxDoubleArray.EMPTY);
    }

    /** The field names, in order (a copy). */
    public String[] mxGetFieldNames() {
        return fieldNames.clone();
    }

    /** The value of field name of element index. */
    public MxArray mxGetField(int index, String name) {
        return values[slot(index, name)];
    }

    /** Sets the value of field name of element index. */
    public void mxSetField(int index, String name, MxArray value) {
        if (value == null) throw new NullPointerException("value of field " + name);
        values[slot(index, name)] = value;
    }

    private int slot(int index, String name) {
        checkIndex(index);
        Integer f = fieldIndex.get(name);
        if (f == null) throw new IllegalArgumentException("no field " + name + " in " + header());
        return index * fieldNames.length + f;
    }

    public int numberOfFields() {
        return fieldNames.length;
    }

    public boolean hasField(String name) {
        return fieldIndex.containsKey(name);
    }

    /** Field name of element 0. */
    public MxArray get(String name) {
        return mxGetField(0, name);
    }

    /** Sets field name of element 0. */
    public void set(String name, MxArray value) {
        mxSetField(0, name, value);
    }

    /** A 1x1 structure with no fields. */
    public static MxStructArray empty() {
        return new MxStructArray(new int[] {1, 1}, new String[0]);
    }

    public static Builder builder() {
        return new Builder();
    }

    /** Builds a 1x1 structure field by field, in order. */
    public static final class Builder {
        private final Map<String, MxArray> fields = new LinkedHashMap<>();

        public Builder put(String name, MxArray value) {
            if (value == null) throw new NullPointerException("value of field " + name);
            if (fields.put(name, value) != null) throw new IllegalArgumentException("duplicate field name " + name);
            return this;
        }

        public Builder put(String name, String text) {
            return put(name, MxCharArray.of(text));
        }

        public Builder put(String name, double x) {
            return put(name, MxDoubleArray.scalar(x));
        }

        public MxStructArray build() {
            MxStructArray s = new MxStructArray(new int[] {1, 1}, fields.keySet().toArray(new String[0]));
            fields.forEach(s::set);
            return s;
        }
    }

    @Override
    public String className() {
        return "struct";
    }

    @Override
    protected boolean isInline() {
        return mxGetLinearSize() != 1 || fieldNames.length == 0;
    }

    @Override
    protected void appendTo(StringBuilder sb, String indent) {
        if (mxGetLinearSize() != 1) {
            sb.append(header());
            if (fieldNames.length > 0) sb.append(" with fields ").append(String.join(", ", fieldNames));
            return;
        }
        sb.append("struct");
        if (fieldNames.length == 0) sb.append(" with no fields");
        for (int f = 0; f < fieldNames.length; f++) {
            sb.append('\n').append(indent).append("  ").append(fieldNames[f]).append(": ");
            values[f].appendTo(sb, indent + "  ");
        }
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (o == null || o.getClass() != getClass()) return false;
        MxStructArray a = (MxStructArray) o;
        return sameShape(a) && Arrays.equals(fieldNames, a.fieldNames) && Arrays.equals(values, a.values);
    }

    @Override
    public int hashCode() {
        return 31 * (31 * shapeHash() + Arrays.hashCode(fieldNames)) + Arrays.hashCode(values);
    }

    /** The field names as a list. */
    public List<String> fieldNameList() {
        return new ArrayList<>(Arrays.asList(fieldNames));
    }
}
