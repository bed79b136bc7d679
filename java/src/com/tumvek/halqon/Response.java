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

    /**
     * The two results of a request, as {@link MatlabIf#matlabFunctionCaller} returned them.
     *
     * @param functionName the request name
     * @param error the error record
     * @param output the output
     */
    public Response(String functionName, MxStructArray error, MxArray output) {
        this.functionName = functionName;
        this.error = error;
        this.output = output;
    }

    /**
     * The error record.
     *
     * @return a 1x1 struct of six texts: lasterror_message, lasterror_stack_trace,
     *     lasterror_identifier, crash_date_time_str, function_name and context_str
     */
    public MxStructArray error() {
        return error;
    }

    /**
     * The output.
     *
     * @return a 1x1 cell holding the result struct, or an empty cell after early failures
     */
    public MxArray output() {
        return output;
    }

    /**
     * The result struct.
     *
     * @return the struct of output fields, or null when the output holds none
     */
    public MxStructArray results() {
        if (output instanceof MxCellArray && output.mxGetLinearSize() == 1) {
            MxArray r = ((MxCellArray) output).mxGetCell(0);
            if (r instanceof MxStructArray) return (MxStructArray) r;
        }
        return null;
    }

    /**
     * One output field.
     *
     * @param name the field name
     * @return its value
     * @throws IllegalStateException when the output holds no result struct
     */
    public MxArray result(String name) {
        MxStructArray r = results();
        if (r == null) throw new IllegalStateException("the output of " + functionName + " holds no results");
        return r.get(name);
    }

    /**
     * One text of the error record.
     *
     * @param field a field of the record, for example "lasterror_stack_trace"
     * @return its text, empty after a success (except function_name)
     */
    public String errorText(String field) {
        return ((MxCharArray) error.get(field)).getString();
    }

    /**
     * The identifier of the failure.
     *
     * @return for example "site_survey_impl03:system"; empty after a success
     */
    public String errorIdentifier() {
        return errorText("lasterror_identifier");
    }

    /**
     * The message of the failure.
     *
     * @return the message; empty after a success
     */
    public String errorMessage() {
        return errorText("lasterror_message");
    }

    /**
     * Whether the request succeeded.
     *
     * @return true when the record's message and identifier are empty
     */
    public boolean ok() {
        return errorIdentifier().isEmpty() && errorMessage().isEmpty();
    }

    @Override
    public String toString() {
        return functionName + (ok() ? " succeeded" : " failed: " + errorIdentifier()) + "\n  error:  "
                + error.toString().replace("\n", "\n  ") + "\n  output: " + output.toString().replace("\n", "\n  ");
    }
}
