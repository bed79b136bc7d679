package com.tumvek.halqon;

import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/** The two results of one request: its error record and its output. */
public final class Response {
    private final String functionName;
    private final MxStructArray error;
    private final MxArray output;

    public Response(String functionName, MxStructArray error, MxArray output) {
        this.functionName = functionName;
        this.error = error;
        this.output = output;
    }

    /** The error record: lasterror_message, lasterror_stack_trace, lasterror_identifier, ... */
    public MxStructArray error() {
        return error;
    }

    /** The output: a 1x1 cell holding the result struct, or an empty cell after early failures. */
    public MxArray output() {
        return output;
    }

    /** The result struct, or null when the output holds none. */
    public MxStructArray results() {
        if (output instanceof MxCellArray && output.mxGetLinearSize() == 1) {
            MxArray r = ((MxCellArray) output).mxGetCell(0);
            if (r instanceof MxStructArray) return (MxStructArray) r;
        }
        return null;
    }

    /** One result field; throws when there is no such result. */
    public MxArray result(String name) {
        MxStructArray r = results();
        if (r == null) throw new IllegalStateException("the output of " + functionName + " holds no results");
        return r.get(name);
    }

    public String errorText(String field) {
        return ((MxCharArray) error.get(field)).getString();
    }

    public String errorIdentifier() {
        return errorText("lasterror_identifier");
    }

    public String errorMessage() {
        return errorText("lasterror_message");
    }

    /** True when the request succeeded: the record's message and identifier are empty. */
    public boolean ok() {
        return errorIdentifier().isEmpty() && errorMessage().isEmpty();
    }

    @Override
    public String toString() {
        return functionName + (ok() ? " succeeded" : " failed: " + errorIdentifier()) + "\n  error:  "
                + error.toString().replace("\n", "\n  ") + "\n  output: " + output.toString().replace("\n", "\n  ");
    }
}
