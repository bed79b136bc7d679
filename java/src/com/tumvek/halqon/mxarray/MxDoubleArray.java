package com.tumvek.halqon.mxarray;

import java.util.Arrays;

/** A double array, real or complex, in column-major order. */
public class MxDoubleArray extends MxArray {
    // The filler of new struct fields and cells: with no elements it cannot change.
    static final MxDoubleArray EMPTY = new MxDoubleArray(new int[] {0, 0}, false);

    private final double[] pr;
    private final double[] pi;

    /**
     * A zero-filled array; a complex one has both parts.
     *
     * @param dims the dimensions
     * @param complex whether the array has imaginary parts
     */
    public MxDoubleArray(int[] dims, boolean complex) {
        super(dims);
        pr = new double[mxGetLinearSize()];
        pi = complex ? new double[mxGetLinearSize()] : null;
    }

    /**
     * The real parts in column-major order.
     *
     * @return the backing array itself, not a copy
     */
    public double[] mxGetPr() {
        return pr;
    }

    /**
     * The imaginary parts in column-major order.
     *
     * @return the backing array itself, or null for a real array
     */
    public double[] mxGetPi() {
        return pi;
    }

    @Override
    public boolean mxGetIsComplex() {
        return pi != null;
    }

    /**
     * A 1x1 real array.
     *
     * @param x the value
     * @return the scalar
     */
    public static MxDoubleArray scalar(double x) {
        return of(new int[] {1, 1}, new double[] {x});
    }

    /**
     * A 1x1 complex array.
     *
     * @param re the real part
     * @param im the imaginary part
     * @return the scalar
     */
    public static MxDoubleArray complexScalar(double re, double im) {
        return of(new int[] {1, 1}, new double[] {re}, new double[] {im});
    }

    /**
     * A 1xN real array, such as a position [x y z] or a path-loss model.
     *
     * @param x the values in order
     * @return the row
     */
    public static MxDoubleArray row(double... x) {
        return of(new int[] {1, x.length}, x);
    }

    /**
     * An Nx1 real array.
     *
     * @param x the values in order
     * @return the column
     */
    public static MxDoubleArray column(double... x) {
        return of(new int[] {x.length, 1}, x);
    }

    /**
     * A matrix from its rows: {@code matrix(new double[][] {{1, 2}, {3, 4}})} is [1 2; 3 4]. For
     * a heat map, {@code rows[i][j]} is x bin i and y bin j.
     *
     * @param rows the rows, all of one length
     * @return the MxN real array
     * @throws IllegalArgumentException when the rows differ in length
     */
    public static MxDoubleArray matrix(double[][] rows) {
        int m = rows.length;
        int n = m == 0 ? 0 : rows[0].length;
        MxDoubleArray a = new MxDoubleArray(new int[] {m, n}, false);
        for (int r = 0; r < m; r++) {
            if (rows[r].length != n) throw new IllegalArgumentException("rows of different lengths");
            for (int c = 0; c < n; c++) a.pr[r + c * m] = rows[r][c];
        }
        return a;
    }

    /**
     * An empty array with the given shape, for example 0x2.
     *
     * @param rows the number of rows
     * @param cols the number of columns
     * @return the empty array
     * @throws IllegalArgumentException when the shape is not empty
     */
    public static MxDoubleArray empty(int rows, int cols) {
        MxDoubleArray a = new MxDoubleArray(new int[] {rows, cols}, false);
        if (!a.isEmpty()) throw new IllegalArgumentException(a.dimsText() + " is not empty");
        return a;
    }

    /**
     * The 0x0 double, the engine's empty value.
     *
     * @return an empty array
     */
    public static MxDoubleArray empty() {
        return empty(0, 0);
    }

    /**
     * A real array from column-major data.
     *
     * @param dims the dimensions
     * @param colMajor the values in column-major order, copied
     * @return the array
     */
    public static MxDoubleArray of(int[] dims, double[] colMajor) {
        return of(dims, colMajor, null);
    }

    /**
     * An array from column-major real and imaginary parts.
     *
     * @param dims the dimensions
     * @param re the real parts, copied
     * @param im the imaginary parts, copied, or null for a real array
     * @return the array
     */
    public static MxDoubleArray of(int[] dims, double[] re, double[] im) {
        MxDoubleArray a = new MxDoubleArray(dims, im != null);
        copyInto(re, a.pr);
        if (im != null) copyInto(im, a.pi);
        return a;
    }

    private static void copyInto(double[] src, double[] dst) {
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
    public double get(int i) {
        checkIndex(i);
        return pr[i];
    }

    /**
     * The real part of one element of a 2-D array.
     *
     * @param row the 0-based row
     * @param col the 0-based column
     * @return its real part
     */
    public double get(int row, int col) {
        return pr[index(row, col)];
    }

    /**
     * The imaginary part of one element.
     *
     * @param i the 0-based linear index
     * @return its imaginary part, 0 for a real array
     */
    public double getImag(int i) {
        checkIndex(i);
        return pi == null ? 0 : pi[i];
    }

    /**
     * The value of a 1x1 array.
     *
     * @return its real part
     * @throws IllegalStateException when the array is not 1x1
     */
    public double scalarValue() {
        if (mxGetLinearSize() != 1) throw new IllegalStateException(header() + " is not a scalar");
        return pr[0];
    }

    @Override
    public String className() {
        return "double";
    }

    @Override
    protected void appendTo(StringBuilder sb, String indent) {
        if (pi == null) {
            appendMatrix(sb, i -> number(pr[i]));
        } else {
            appendMatrix(sb, i -> complexNumber(pr[i], pi[i]));
        }
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (o == null || o.getClass() != getClass()) return false;
        MxDoubleArray a = (MxDoubleArray) o;
        return sameShape(a) && Arrays.equals(pr, a.pr) && Arrays.equals(pi, a.pi);
    }

    @Override
    public int hashCode() {
        return 31 * (31 * shapeHash() + Arrays.hashCode(pr)) + Arrays.hashCode(pi);
    }
}
