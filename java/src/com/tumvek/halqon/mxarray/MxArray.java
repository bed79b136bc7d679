package com.tumvek.halqon.mxarray;

import java.util.Arrays;

/**
 * An array value as the engine exchanges it: a dimension list (at least two entries) and
 * column-major elements addressed by a 0-based linear index. The five kinds are
 * {@link MxCharArray}, {@link MxDoubleArray}, {@link MxInt8Array}, {@link MxStructArray} and
 * {@link MxCellArray}.
 */
public abstract class MxArray {
    private final int[] dims;
    private final int linearSize;

    /**
     * Makes an array of the given dimensions.
     *
     * @param dims the dimension list; a single entry n means n x 1, and trailing singleton
     *     dimensions beyond the second are dropped
     */
    protected MxArray(int[] dims) {
        this.dims = normalise(dims);
        int n = 1;
        for (int d : this.dims) n = Math.multiplyExact(n, d);
        this.linearSize = n;
    }

    // The arrays' own dimension lists are never handed out (mxGetDimensions gives a copy), so
    // the commonest shapes share one list each: values made by the hundred thousand then take
    // one array fewer apiece.
    private static final int SHARED_ROWS = 256;
    private static final int SHARED_COLS = 4;
    private static final int[][] SHARED = new int[SHARED_ROWS * SHARED_COLS][];

    static {
        for (int r = 0; r < SHARED_ROWS; r++) {
            for (int c = 0; c < SHARED_COLS; c++) SHARED[r * SHARED_COLS + c] = new int[] {r, c};
        }
    }

    private static int[] normalise(int[] dims) {
        if (dims == null) throw new NullPointerException("dims");
        if (dims.length == 2) {
            // Read once: the caller may change its array meanwhile.
            int r = dims[0], c = dims[1];
            if (r >= 0 && r < SHARED_ROWS && c >= 0 && c < SHARED_COLS) return SHARED[r * SHARED_COLS + c];
        }
        int len = dims.length;
        while (len > 2 && dims[len - 1] == 1) len--;
        int[] out = Arrays.copyOf(dims, Math.max(len, 2));
        for (int k = dims.length; k < out.length; k++) out[k] = 1;
        for (int d : out) {
            if (d < 0) throw new IllegalArgumentException("negative dimension in " + Arrays.toString(dims));
        }
        return out;
    }

    /**
     * The dimension list.
     *
     * @return a copy of the dimensions, at least two entries
     */
    public int[] mxGetDimensions() {
        return dims.clone();
    }

    /**
     * The number of elements.
     *
     * @return the product of the dimensions
     */
    public int mxGetLinearSize() {
        return linearSize;
    }

    /**
     * Whether there are imaginary parts; only double and int8 arrays can have them.
     *
     * @return true for a complex array
     */
    public boolean mxGetIsComplex() {
        return false;
    }

    /**
     * The number of rows.
     *
     * @return the first dimension
     */
    public int rows() {
        return dims[0];
    }

    /**
     * The number of columns.
     *
     * @return the second dimension
     */
    public int cols() {
        return dims[1];
    }

    /**
     * Whether the array has no element.
     *
     * @return true when a dimension is 0
     */
    public boolean isEmpty() {
        return linearSize == 0;
    }

    /**
     * The class name of the value as the engine names it.
     *
     * @return "double", "char", "int8", "struct" or "cell"
     */
    public abstract String className();

    /**
     * The 0-based linear index of an element of a 2-D array.
     *
     * @param row the 0-based row
     * @param col the 0-based column
     * @return row + col * rows()
     * @throws IndexOutOfBoundsException when (row, col) lies outside the array
     */
    public int index(int row, int col) {
        if (row < 0 || row >= dims[0] || col < 0 || col >= linearSize / Math.max(dims[0], 1)) {
            throw new IndexOutOfBoundsException("(" + row + ", " + col + ") in " + dimsText());
        }
        return row + col * dims[0];
    }

    void checkIndex(int i) {
        if (i < 0 || i >= linearSize) throw new IndexOutOfBoundsException(i + " in " + dimsText());
    }

    /**
     * The dimensions as text.
     *
     * @return for example "[2,3]"
     */
    public String dimsText() {
        StringBuilder sb = new StringBuilder("[");
        for (int k = 0; k < dims.length; k++) {
            if (k > 0) sb.append(',');
            sb.append(dims[k]);
        }
        return sb.append(']').toString();
    }

    /**
     * The class name and dimensions as text.
     *
     * @return for example "double[2,3]"
     */
    public String header() {
        return className() + dimsText();
    }

    boolean sameShape(MxArray o) {
        return Arrays.equals(dims, o.dims);
    }

    int shapeHash() {
        return 31 * getClass().hashCode() + Arrays.hashCode(dims);
    }

    /**
     * Appends the display of this value.
     *
     * @param sb where the display goes
     * @param indent the start of every nested line
     */
    protected abstract void appendTo(StringBuilder sb, String indent);

    /**
     * Whether the display fits on one line.
     *
     * @return true when it does
     */
    protected boolean isInline() {
        return true;
    }

    @Override
    public String toString() {
        StringBuilder sb = new StringBuilder();
        appendTo(sb, "");
        return sb.toString();
    }

    // Largest number of elements shown in full.
    static final int SHOWN = 36;

    static String number(double x) {
        if (Double.isNaN(x)) return "NaN";
        if (Double.isInfinite(x)) return x > 0 ? "Inf" : "-Inf";
        if (x == Math.rint(x) && Math.abs(x) < 1e15) return Long.toString((long) x);
        String s = String.format(java.util.Locale.ROOT, "%.6g", x);
        int e = s.indexOf('e');
        String mantissa = e < 0 ? s : s.substring(0, e);
        if (mantissa.contains(".")) mantissa = mantissa.replaceAll("0+$", "").replaceAll("\\.$", "");
        return e < 0 ? mantissa : mantissa + s.substring(e);
    }

    static String complexNumber(double re, double im) {
        String i = number(Math.abs(im));
        return number(re) + (im < 0 || (im == 0 && 1 / im < 0) ? "-" : "+") + i + "i";
    }

    /** Whether the display lists every element (small 2-D arrays and scalars). */
    boolean shownInFull() {
        return linearSize == 1 || (dims.length == 2 && linearSize > 0 && linearSize <= SHOWN);
    }

    /** "[a b; c d]" for a 2-D numeric array, given each element's text; else the header. */
    void appendMatrix(StringBuilder sb, java.util.function.IntFunction<String> element) {
        if (!shownInFull()) {
            sb.append(header());
            return;
        }
        if (linearSize == 1) {
            sb.append(element.apply(0));
            return;
        }
        sb.append('[');
        for (int r = 0; r < dims[0]; r++) {
            if (r > 0) sb.append("; ");
            for (int c = 0; c < dims[1]; c++) {
                if (c > 0) sb.append(' ');
                sb.append(element.apply(r + c * dims[0]));
            }
        }
        sb.append(']');
    }
}
