package com.tumvek.halqon.examples;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxStructArray;

/**
 * A host program: loads the engine, reads and changes the parameter table through the request
 * "parameter_get_set", and shows what a failed request returns.
 */
public final class ParameterExample {
    private static final String[] RECORD_FIELDS = {
        "lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
        "crash_date_time_str", "function_name", "context_str",
    };

    private ParameterExample() {}

    public static void main(String[] args) throws JniException {
        show("Read a parameter",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "get")
                        .put("parameter_name", "rssi_location_cutoff_dbm")
                        .build()));

        show("Change it (the value is a literal, as text)",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "set")
                        .put("parameter_name", "rssi_location_cutoff_dbm")
                        .put("parameter_value", "-70")
                        .build()));

        show("Set a text parameter",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "set")
                        .put("parameter_name", "working_directory")
                        .put("parameter_value", "'/tmp'")
                        .build()));

        show("Ask for a parameter that does not exist",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "get")
                        .put("parameter_name", "no_such_parameter")
                        .build()));

        show("Call a request that does not exist",
                MatlabIf.call("no_such_request", MxStructArray.empty()));
    }

    private static void show(String title, Response r) {
        System.out.println("== " + title);
        if (r.ok()) {
            System.out.println("ok, results: " + r.results());
        } else {
            System.out.println("failed with " + r.errorIdentifier());
            System.out.println("  " + r.errorMessage().replace("\n", "\n  "));
        }
        System.out.println("error record:");
        for (String field : RECORD_FIELDS) {
            String text = r.errorText(field);
            if (field.equals("context_str") && !text.isEmpty()) {
                // The crash dump: MIME-wrapped base64 of a bzip2-compressed MAT file.
                text = "(crash dump, " + text.length() + " characters of MIME text)";
            }
            System.out.println("  " + field + ": '" + text + "'");
        }
        System.out.println();
    }
}
