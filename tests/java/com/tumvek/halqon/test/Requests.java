package com.tumvek.halqon.test;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/** Shorthands for calling the library in tests. */
final class Requests {
    private Requests() {}

    static Response call(String name, MxStructArray fields) throws JniException {
        return MatlabIf.call(name, fields);
    }

    /** A request with a raw input (not wrapped in a cell). */
    static Response callRaw(String name, MxArray input) throws JniException {
        MxArray[] r = MatlabIf.matlabFunctionCaller(name, input);
        Check.equal(2, r.length, "results of matlabFunctionCaller");
        return new Response(name, (MxStructArray) r[0], r[1]);
    }

    /** The value as it comes back from the test-only echo request. */
    static MxArray echo(MxArray value) throws JniException {
        Response r = call("test_echo", MxStructArray.builder().put("value", value).build());
        Check.isTrue(r.ok(), "echo failed: " + r);
        return ((MxStructArray) r.result("in")).get("value");
    }

    static Response parameter(String method, String name) throws JniException {
        return call("parameter_get_set", MxStructArray.builder().put("method_str", method).put("parameter_name", name).build());
    }

    static Response parameter(String method, String name, String value) throws JniException {
        return call("parameter_get_set", MxStructArray.builder()
                .put("method_str", method)
                .put("parameter_name", name)
                .put("parameter_value", value)
                .build());
    }

    static String text(MxArray v) {
        return ((MxCharArray) v).getString();
    }

    static void checkFailed(Response r, String identifier, String messagePart) {
        Check.equal(identifier, r.errorIdentifier(), "identifier of " + r);
        Check.contains(r.errorMessage(), messagePart, "message");
    }

    static boolean isEmptyCell(MxArray v) {
        return v instanceof MxCellArray && v.rows() == 0 && v.cols() == 0;
    }

    static boolean isEmptyDouble(MxArray v) {
        return v instanceof MxDoubleArray && v.rows() == 0 && v.cols() == 0 && !v.mxGetIsComplex();
    }
}
