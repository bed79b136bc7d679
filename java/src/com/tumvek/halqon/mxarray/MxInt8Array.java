package com.tumvek.halqon.mxarray;

import java.util.Arrays;

/** A signed 8-bit integer array, real or complex, in column-major order. */
public class MxInt8Array extends MxArray {
    private final byte[] re;
    private final byte[] im;

    /**
     * A zero-filled array; a complex one has both parts.
     *
     * @param dims the dimensions
     * @param complex whether the array has imaginary parts
     */
    public MxInt8Array(int[] dims, boolean complex) {
        super(dims);
        re = new byte[mxGetLinearSize()];
        im = complex ? new byte[mxGetLinearSize()] : null;
    }

    /**
     * The real parts in column-major order.
     *
     * @return the backing {@code byte[]} itself, not a copy
     */
    public Object mxGetData() {
        return re;
    }

    /**
     * The imaginary parts in column-major order.
     *
     * @return the backing {@code byte[]} itself, or null for a real array
     */
    public Object mxGetImagData() {
        return im;
    }

    @Override
    public boolean mxGetIsComplex() {
        return im != null;
    }

    /**
     * A 1xN real array.
     *
     * @param x the values in order
     * @return the row
     */
    public static MxInt8Array row(byte... x) {
        return of(new int[] {1, x.length}, x, null);
    }

    /**
     * An array from column-major real and imaginary parts; a heat map of nx x ny bins is
     * {@code of(new int[] {nx, ny}, values, null)} with x bin i, y bin j at {@code i + nx * j}.
     *
     * @param dims the dimensions
     * @param real the real parts, copied
     * @param imag the imaginary parts, copied, or null for a real array
     * @return the array
     */
    public static MxInt8Array of(int[] dims, byte[] real, byte[] imag) {
        MxInt8Array a = new MxInt8Array(dims, imag != null);
        copyInto(real, a.re);
        if (imag != null) copyInto(imag, a.im);
        return a;
    }

    private static void copyInto(byte[] src, byte[] dst) {
        if (src.length != dst.length) {
            throw new IllegalArgumentException(src.length + " values for " + dst.length + " elements");
        }
        System.arraycopy(src, 0, dst, 0, src.length);
    }

    /**
     * The real part of one element.
     *
     * @param i the 0-based linear index
     * @return its real part
     */
    public byte get(int i) {
        checkIndex(i);
        return re[i];
    }

    /**
     * The real part of one element of a 2-D array.
     *
     * @param row the 0-based row
     * @param col the 0-based column
     * @return its real part
     */
    public byte get(int row, int col) {
        return re[index(row, col)];
    }

    /**
     * The imaginary part of one element.
     *
     * @param i the 0-based linear index
     * @return its imaginary part, 0 for a real array
     */
    public byte getImag(int i) {
        checkIndex(i);
        return im == null ? 0 : im[i];
    }

    @Override
    public String className() {
        return "int8";
    }

    @Override
    protected void appendTo(StringBuilder sb, String indent) {
        if (shownInFull()) sb.append("int8 ");
        if (im == null) {
            appendMatrix(sb, i -> Byte.toString(re[i]));
        } else {
            appendMatrix(sb, i -> complexNumber(re[i], im[i]));
        }
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (o == null || o.getClass() != getClass()) return false;
        MxInt8Array a = (MxInt8Array) o;
        return sameShape(a) && Arrays.equals(re, a.re) && Arrays.equals(im, a.im);
    }

    @Override
    public int hashCode() {
        return 31 * (31 * shapeHash() + Arrays.hashCode(re)) + Arrays.hashCode(im);
    }
}
