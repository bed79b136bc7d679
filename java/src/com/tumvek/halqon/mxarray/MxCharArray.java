package com.tumvek.halqon.mxarray;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A character array, one byte per character in column-major order. Texts built with
 * {@link #of(String)} hold the UTF-8 bytes of the string, so that file names and other texts
 * pass through the engine unchanged.
 */
public class MxCharArray extends MxArray {
    private final byte[] data;

    /**
     * A character array of the given dimensions, every byte 0.
     *
     * @param dims the dimensions
     */
    public MxCharArray(int[] dims) {
        super(dims);
        data = new byte[mxGetLinearSize()];
    }

    /**
     * The characters, one byte each in column-major order.
     *
     * @return the backing {@code byte[]} itself, not a copy
     */
    public Object mxGetData() {
        return data;
    }

    /**
     * A 1xN text of the string's UTF-8 bytes.
     *
     * @param s the string
     * @return the text
     */
    public static MxCharArray of(String s) {
        return fromBytes(s.getBytes(StandardCharsets.UTF_8));
    }

    /**
     * A 1xN text of the given bytes.
     *
     * @param bytes the characters, copied
     * @return the text
     */
    public static MxCharArray fromBytes(byte[] bytes) {
        MxCharArray a = new MxCharArray(new int[] {1, bytes.length});
        System.arraycopy(bytes, 0, a.data, 0, bytes.length);
        return a;
    }

    /**
     * The 0x0 character array.
     *
     * @return an empty text
     */
    public static MxCharArray empty() {
        return new MxCharArray(new int[] {0, 0});
    }

    /**
     * Every character in column-major order, read as UTF-8.
     *
     * @return the string
     */
    public String getString() {
        return new String(data, StandardCharsets.UTF_8);
    }

    /**
     * One row of a 2-D character array, read as UTF-8.
     *
     * @param r the 0-based row
     * @return the string of that row
     */
    public String getRow(int r) {
        int cols = cols();
        byte[] row = new byte[cols];
        for (int c = 0; c < cols; c++) row[c] = data[index(r, c)];
        return new String(row, StandardCharsets.UTF_8);
    }

    /**
     * The characters' bytes.
     *
     * @return a copy of the bytes in column-major order
     */
    public byte[] getBytes() {
        return data.clone();
    }

    @Override
    public String className() {
        return "char";
    }

    @Override
    protected void appendTo(StringBuilder sb, String indent) {
        int[] d = mxGetDimensions();
        if (d.length == 2 && d[0] == 1) {
            // Continuation lines of a multi-line text line up under the first.
            sb.append('\'').append(getString().replace("\n", "\n" + indent + "   ")).append('\'');
        } else if (d.length == 2 && !isEmpty() && d[0] <= SHOWN) {
            sb.append('[');
            for (int r = 0; r < d[0]; r++) sb.append(r > 0 ? "; '" : "'").append(getRow(r)).append('\'');
            sb.append(']');
        } else {
            sb.append(header());
        }
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (o == null || o.getClass() != getClass()) return false;
        MxCharArray a = (MxCharArray) o;
        return sameShape(a) && Arrays.equals(data, a.data);
    }

    @Override
    public int hashCode() {
        return 31 * shapeHash() + Arrays.hashCode(data);
    }
}
