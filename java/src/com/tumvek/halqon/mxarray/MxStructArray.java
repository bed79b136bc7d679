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

    /**
     * A structure array whose every field of every element holds the 0x0 double.
     *
     * @param dims the dimensions, for example {N, 1} for a list of N records
     * @param fieldNames the field names in order, distinct and not null
     */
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

    /**
     * The field names.
     *
     * @return a copy of the names, in order
     */
    public String[] mxGetFieldNames() {
        return fieldNames.clone();
    }

    /**
     * The value of one field of one element.
     *
     * @param index the element's 0-based linear index
     * @param name the field name
     * @return the value
     * @throws IllegalArgumentException when there is no such field
     */
    public MxArray mxGetField(int index, String name) {
        return values[slot(index, name)];
    }

    /**
     * Sets the value of one field of one element.
     *
     * @param index the element's 0-based linear index
     * @param name the field name
     * @param value the value, not null
     * @throws IllegalArgumentException when there is no such field
     */
    public void mxSetField(int index, String name, MxArray value) {
        if (value == null) throw new NullPointerException("value of field " + name);
        values[slot(index, name)] = value;
    }

    // For the library's decoder, which reaches it by a private lookup: sets the value of slot
    // e * numberOfFields() + f, the slot mxSetField(e, name of field f, value) sets, without
    // looking the name up.
    static void putValue(MxStructArray a, int slot, MxArray value) {
        if (value == null) throw new NullPointerException("value of slot " + slot);
        a.values[slot] = value;
    }

    private int slot(int index, String name) {
        checkIndex(index);
        Integer f = fieldIndex.get(name);
        if (f == null) throw new IllegalArgumentException("no field " + name + " in " + header());
        return index * fieldNames.length + f;
    }

    /**
     * The number of fields.
     *
     * @return how many field names the array has
     */
    public int numberOfFields() {
        return fieldNames.length;
    }

    /**
     * Whether the array has a field.
     *
     * @param name the field name
     * @return true when it is one of the field names
     */
    public boolean hasField(String name) {
        return fieldIndex.containsKey(name);
    }

    /**
     * One field of element 0, the way to read a 1x1 structure such as a request's results.
     *
     * @param name the field name
     * @return the value
     */
    public MxArray get(String name) {
        return mxGetField(0, name);
    }

    /**
     * Sets one field of element 0.
     *
     * @param name the field name
     * @param value the value, not null
     */
    public void set(String name, MxArray value) {
        mxSetField(0, name, value);
    }

    /**
     * A 1x1 structure with no fields.
     *
     * @return the structure
     */
    public static MxStructArray empty() {
        return new MxStructArray(new int[] {1, 1}, new String[0]);
    }

    /**
     * A builder of a 1x1 structure, the usual way to write a request's input fields.
     *
     * @return a builder with no fields
     */
    public static Builder builder() {
        return new Builder();
    }

    /** Builds a 1x1 structure field by field, in order. */
    public static final class Builder {
        private final Map<String, MxArray> fields = new LinkedHashMap<>();

        /** A builder with no fields yet; see {@link MxStructArray#builder()}. */
        public Builder() {}

        /**
         * Adds a field.
         *
         * @param name the field name, not used before
         * @param value the value, not null
         * @return this builder
         */
        public Builder put(String name, MxArray value) {
            if (value == null) throw new NullPointerException("value of field " + name);
            if (fields.put(name, value) != null) throw new IllegalArgumentException("duplicate field name " + name);
            return this;
        }

        /**
         * Adds a text field.
         *
         * @param name the field name
         * @param text the text, stored as a 1xN {@link MxCharArray}
         * @return this builder
         */
        public Builder put(String name, String text) {
            return put(name, MxCharArray.of(text));
        }

        /**
         * Adds a number field.
         *
         * @param name the field name
         * @param x the number, stored as a 1x1 {@link MxDoubleArray}
         * @return this builder
         */
        public Builder put(String name, double x) {
            return put(name, MxDoubleArray.scalar(x));
        }

        /**
         * The structure of the fields added so far.
         *
         * @return a 1x1 structure with the fields in the order they were added
         */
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

    /**
     * The field names as a list.
     *
     * @return a new list of the names, in order
     */
    public List<String> fieldNameList() {
        return new ArrayList<>(Arrays.asList(fieldNames));
    }
}
