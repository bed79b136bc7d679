package com.tumvek.halqon.mxarray;

import java.util.Arrays;

/** A double array, real or complex, in column-major order. */
public class MxDoubleArray extends MxArray {
    // The filler of new struct fields and cells: with no elements it cannot change.
    static final MxDoubleArray EMPTY = new MxDoubleArray(new int[] {0, 0}, false);

    private final double[] pr;
    private final double[] pi;

    /** A zero-filled array; a complex one has both parts. */
    public MxDoubleArray(int[] dims, boolean complex) {
        super(dims);
        pr = new double[mxGetLinearSize()];
        pi = complex ? new double[mxGetLinearSize()] : null;
    }

    /** The real parts: the backing array itself. */
    public double[] mxGetPr() {
        return pr;
    }

    /** The imaginary parts (the backing array), or null for a real array. */
    public double[] mxGetPi() {
        return pi;
    }

    @Override
    public boolean mxGetIsComplex() {
        return pi != null;
    }

    public static MxDoubleArray scalar(double x) {
        return of(new int[] {1, 1}, new double[] {x});
    }

    public static MxDoubleArray complexScalar(double re, double im) {
        return of(new int[] {1, 1}, new double[] {re}, new double[] {im});
    }

    public static MxDoubleArray row(double... x) {
        return of(new int[] {1, x.length}, x);
    }

    public static MxDoubleArray column(double... x) {
        return of(new int[] {x.length, 1}, x);
    }

    /** A matrix from its rows: matrix(new double[][] {{1, 2}, {3, 4}}) is [1 2; 3 4]. */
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

    /** An empty array with the given shape, for example 0x2. */
    public static MxDoubleArray empty(int rows, int cols) {
        MxDoubleArray a = new MxDoubleArray(new int[] {rows, cols}, false);
        if (!a.isEmpty()) throw new IllegalArgumentException(a.dimsText() + " is not empty");
        return a;
    }

    /** The 0x0 double, the engine's empty value. */
    public static MxDoubleArray empty() {
        return empty(0, 0);
    }

    /** A real array from column-major data (copied). */
    public static MxDoubleArray of(int[] dims, double[] colMajor) {
        return of(dims, colMajor, null);
    }

    /** An array from column-major real and imaginary parts (copied); im may be null. */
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

    public double get(int i) {
        checkIndex(i);
        return pr[i];
    }

    public double get(int row, int col) {
        return pr[index(row, col)];
    }

    /** The imaginary part of element i (0 for a real array). */
    public double getImag(int i) {
        checkIndex(i);
        return pi == null ? 0 : pi[i];
    }

    /** The value of a 1x1 array. */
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
