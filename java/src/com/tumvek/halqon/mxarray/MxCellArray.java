package com.tumvek.halqon.mxarray;

import java.util.Arrays;

/** A cell array: every element holds one value of any kind, in column-major order. */
public class MxCellArray extends MxArray {
    private final MxArray[] cells;

    /**
     * A cell array whose every element holds the 0x0 double.
     *
     * @param dims the dimensions
     */
    public MxCellArray(int[] dims) {
        super(dims);
        cells = new MxArray[mxGetLinearSize()];
        Arrays.fill(cells, MxDoubleArray.EMPTY);
    }

    /**
     * One element.
     *
     * @param index the 0-based linear index
     * @return the value it holds
     */
    public MxArray mxGetCell(int index) {
        checkIndex(index);
        return cells[index];
    }

    /**
     * Sets one element.
     *
     * @param index the 0-based linear index
     * @param value the value it is to hold, not null
     */
    public void mxSetCell(int index, MxArray value) {
        checkIndex(index);
        if (value == null) throw new NullPointerException("cell " + index);
        cells[index] = value;
    }

    /**
     * The 1x1 cell holding a value: the form of every request input.
     *
     * @param value the value, usually the struct of input fields
     * @return the 1x1 cell
     */
    public static MxCellArray wrap(MxArray value) {
        return row(value);
    }

    /**
     * A 1xN cell array.
     *
     * @param values the elements in order
     * @return the cell array
     */
    public static MxCellArray row(MxArray... values) {
        return of(new int[] {1, values.length}, values);
    }

    /**
     * An Nx1 cell array, the form of lists of texts such as {@code plan_type}.
     *
     * @param values the elements in order
     * @return the cell array
     */
    public static MxCellArray column(MxArray... values) {
        return of(new int[] {values.length, 1}, values);
    }

    /**
     * The 0x0 cell.
     *
     * @return an empty cell array
     */
    public static MxCellArray empty() {
        return new MxCellArray(new int[] {0, 0});
    }

    /**
     * A cell array from column-major elements.
     *
     * @param dims the dimensions
     * @param values as many elements as the dimensions hold, in column-major order
     * @return the cell array
     */
    public static MxCellArray of(int[] dims, MxArray... values) {
        MxCellArray c = new MxCellArray(dims);
        if (values.length != c.cells.length) {
            throw new IllegalArgumentException(values.length + " values for " + c.cells.length + " cells");
        }
        for (int i = 0; i < values.length; i++) c.mxSetCell(i, values[i]);
        return c;
    }

    @Override
    public String className() {
        return "cell";
    }

    @Override
    protected boolean isInline() {
        if (!shownInFull()) return true;
        for (MxArray c : cells) {
            if (!c.isInline()) return false;
        }
        return true;
    }

    @Override
    protected void appendTo(StringBuilder sb, String indent) {
        if (!shownInFull()) {
            sb.append(header());
            return;
        }
        if (isInline()) {
            int rows = rows();
            int cols = cells.length / rows;
            sb.append('{');
            for (int r = 0; r < rows; r++) {
                if (r > 0) sb.append("; ");
                for (int c = 0; c < cols; c++) {
                    if (c > 0) sb.append(", ");
                    cells[r + c * rows].appendTo(sb, indent);
                }
            }
            sb.append('}');
            return;
        }
        sb.append(header());
        for (int i = 0; i < cells.length; i++) {
            sb.append('\n').append(indent).append("  {").append(i).append("}: ");
            cells[i].appendTo(sb, indent + "  ");
        }
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (o == null || o.getClass() != getClass()) return false;
        MxCellArray a = (MxCellArray) o;
        return sameShape(a) && Arrays.equals(cells, a.cells);
    }

    @Override
    public int hashCode() {
        return 31 * shapeHash() + Arrays.hashCode(cells);
    }
}
