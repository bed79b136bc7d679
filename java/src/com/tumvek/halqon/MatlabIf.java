package com.tumvek.halqon;

import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/**
 * The door to the engine. Every request goes through {@link #matlabFunctionCaller}: a request
 * name and one input value (a 1x1 cell holding a struct of named fields) in, the error record
 * and the output out.
 */
public final class MatlabIf {
    static {
        System.loadLibrary("halqon");
    }

    private MatlabIf() {}

    /**
     * Runs one request. Failures of the request come back in the error record; only failures of
     * the bridge (start-up, conversions) are thrown. Calls from several threads are serialised.
     *
     * @param functionName the request name, for example "polygon_validate"
     * @param input a 1x1 cell holding a 1x1 struct of the request's input fields
     * @return a two-element array: element 0 the error record (a struct of six texts), element 1
     *     the output (a 1x1 cell holding the struct of results)
     * @throws JniException when the library cannot start or a value cannot be converted
     */
    public static native MxArray[] matlabFunctionCaller(String functionName, MxArray input)
            throws JniException;

    /**
     * Runs a request whose input fields are {@code fields}, wrapping them in the 1x1 cell.
     *
     * @param functionName the request name
     * @param fields a 1x1 struct of the request's input fields
     * @return the error record and the output of the request
     * @throws JniException when the library cannot start or a value cannot be converted
     */
    public static Response call(String functionName, MxStructArray fields) throws JniException {
        MxArray[] r = matlabFunctionCaller(functionName, MxCellArray.wrap(fields));
        return new Response(functionName, (MxStructArray) r[0], r[1]);
    }
}
