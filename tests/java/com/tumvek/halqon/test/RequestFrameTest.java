package com.tumvek.halqon.test;

import static com.tumvek.halqon.test.Requests.call;
import static com.tumvek.halqon.test.Requests.callRaw;
import static com.tumvek.halqon.test.Requests.checkFailed;
import static com.tumvek.halqon.test.Requests.isEmptyCell;
import static com.tumvek.halqon.test.Requests.isEmptyDouble;
import static com.tumvek.halqon.test.Requests.text;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.Arrays;
import java.util.List;

/** The call checks, request selection and request frame, driven from the host. */
final class RequestFrameTest {
    private RequestFrameTest() {}

    static void testErrorRecordHasItsSixFieldsInOrder() throws Exception {
        Response r = Requests.parameter("get", "verbosity_level");
        Check.equal(List.of("lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
                        "crash_date_time_str", "function_name", "context_str"),
                r.error().fieldNameList(), "error record fields");
        Check.equal("parameter_get_set", r.errorText("function_name"), "function_name");
    }

    static void testNamesOutsideTheTableGive05() throws Exception {
        for (String name : new String[] {"no_such_request", "Parameter_get_set", "PARAMETER_GET_SET",
                "parameter_get_set ", " parameter_get_set", "parameter_get", ""}) {
            Response r = call(name, MxStructArray.builder().put("method_str", "get").build());
            checkFailed(r, "matlab_function_caller05:system",
                    "Unexpected function_name: expected well-known function_name; observed char[1,"
                            + name.length() + "]");
            Check.equal(name, r.errorText("function_name"), "function_name of " + name);
            Check.isTrue(isEmptyCell(r.output()), "output of " + name + " is the 0x0 cell: " + r.output());
        }
    }

    static void testNullNameReturnsTheRecordOf03() throws Exception {
        Response r = callRaw(null, MxCellArray.wrap(MxStructArray.empty()));
        checkFailed(r, "matlab_function_caller03:system",
                "Unexpected function_name: expected string; observed char[0,0]");
        Check.equal("matlab_function_caller", r.errorText("function_name"), "function_name");
        Check.isTrue(isEmptyCell(r.output()), "output is the 0x0 cell");
    }

    static void testInputThatIsNotA1x1CellGives04() throws Exception {
        MxArray[] inputs = {
            MxCellArray.row(MxStructArray.empty(), MxStructArray.empty()),
            MxCellArray.empty(),
            MxStructArray.empty(),
            MxDoubleArray.scalar(3),
        };
        String[] shown = {"cell[1,2]", "cellstr[0,0]", "struct[1,1]", "double[1,1] = [3]"};
        for (int k = 0; k < inputs.length; k++) {
            Response r = callRaw("parameter_get_set", inputs[k]);
            checkFailed(r, "matlab_function_caller04:system", "Unexpected in: expected 1x1 cell; observed " + shown[k]);
            Check.equal("matlab_function_caller", r.errorText("function_name"), "function_name");
            Check.isTrue(isEmptyCell(r.output()), "output is the 0x0 cell");
        }
        // The name is checked first.
        Response r = callRaw(null, MxDoubleArray.scalar(3));
        Check.equal("matlab_function_caller03:system", r.errorIdentifier(), "both wrong");
    }

    static void testMissingFieldsNameTheFirstInListOrder() throws Exception {
        Response r = call("lcs_node_locate", MxStructArray.builder().put("min_power_dbm", -80).build());
        checkFailed(r, "input_validate02:system",
                "Unexpected struct: expected struct with field location_info; observed struct[1,1] with fields min_power_dbm");
        Check.equal("lcs_node_locate", r.errorText("function_name"), "function_name");
        Check.isTrue(isEmptyCell(r.output()), "output is the 0x0 cell");

        r = call("lcs_node_locate",
                MxStructArray.builder().put("min_power_dbm", -80).put("location_info", MxStructArray.empty()).build());
        checkFailed(r, "input_validate02:system", "expected struct with field search_rectangle_ft; observed");
    }

    static void testOptionalFieldsAbsentAndSentEmpty() throws Exception {
        Response absent = call("test_echo", MxStructArray.builder().put("value", 1).build());
        MxStructArray in = (MxStructArray) absent.result("in");
        Check.equal(List.of("value", "option", "ver"), in.fieldNameList(), "fields after the defaults");
        Check.isTrue(isEmptyDouble(in.get("option")), "absent option is []");
        Check.equal(MxDoubleArray.scalar(0), in.get("ver"), "absent ver is 0");

        Response sent = call("test_echo", MxStructArray.builder()
                .put("value", 1)
                .put("ver", MxDoubleArray.empty())
                .put("option", MxCharArray.empty())
                .build());
        in = (MxStructArray) sent.result("in");
        Check.equal(List.of("value", "ver", "option"), in.fieldNameList(), "fields as sent");
        Check.equal(MxDoubleArray.empty(), in.get("ver"), "ver sent empty stays empty");
        Check.equal(MxCharArray.empty(), in.get("option"), "option sent as '' stays ''");
    }

    static void testSuccessEndsWithTimeElapsed() throws Exception {
        Response r = Requests.parameter("get", "verbosity_level");
        Check.isTrue(r.ok(), "get succeeds: " + r);
        Check.equal("", r.errorMessage(), "message");
        Check.equal("", r.errorIdentifier(), "identifier");
        MxStructArray out = r.results();
        Check.equal(List.of("parameter_value", "time_elapsed_sec"), out.fieldNameList(), "output fields");
        double t = ((MxDoubleArray) out.get("time_elapsed_sec")).scalarValue();
        Check.isTrue(t >= 0 && t < 60, "time_elapsed_sec " + t);
    }

    private static MxStructArray fields(String... names) {
        MxStructArray.Builder b = MxStructArray.builder();
        for (String n : names) b.put(n, MxStructArray.builder().put("floor_id", "f1").build());
        return b.build();
    }

    // A request whose entry fails still returns its preset output: every result field, empty.
    static void testFailedRequestsKeepTheirPresetOutput() throws Exception {
        Object[][] cases = {
            {"lcs_node_locate", new String[] {"location_info", "search_rectangle_ft", "min_power_dbm"},
                Arrays.asList("xy_ft", "err_ft", "start_ft", "bin_ft", "heatimage_location", "xy_minvar_ft")},
            {"plan_info_get_ap_plan", new String[] {"ap_planning_info", "perimeter_xy_ft", "plan_type",
                "coverage_safety_margin", "voice_safety_margin", "demand_num_users_per_ap",
                "demand_num_users_per_floor", "override_area_per_ap_ft2", "plmodel_info", "is_get_num_ap_only"},
                null},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            Response r = call(name, fields((String[]) c[1]));
            Check.isTrue(!r.ok(), name + " fails on placeholder fields: " + r);
            Check.isTrue(!r.errorIdentifier().isEmpty(), name + ": the record names the error");
            Check.equal(name, r.errorText("function_name"), "function_name");
            MxStructArray out = r.results();
            Check.isTrue(out != null, name + ": the preset output is returned");
            if (c[2] != null) Check.equal(c[2], out.fieldNameList(), name + ": preset fields");
            for (String f : out.mxGetFieldNames()) Check.isTrue(isEmptyDouble(out.get(f)), name + "." + f + " is []");
        }
    }

    static void testChecksOffLetsMalformedInputFailAtFirstUse() throws Exception {
        Check.isTrue(Requests.parameter("set", "input_checking_enable", "0").ok(), "checks off");
        try {
            // An input that is not a cell fails when in{1} is taken.
            Response r = callRaw("test_echo", MxStructArray.builder().put("value", 1).build());
            Check.equal("runtime_class01:system", r.errorIdentifier(), "malformed input: " + r);
            Check.isTrue(isEmptyCell(r.output()), "output is the 0x0 cell");
            // A missing field fails when it is read, after the preset.
            r = call("site_survey_init", MxStructArray.builder().put("width", 2).build());
            checkFailed(r, "runtime_field01:system", "dataset");
            Check.equal(List.of("handle"), r.results().fieldNameList(), "preset output");
            // A 0x0 name passes the unchecked form and is not found.
            r = callRaw(null, MxCellArray.wrap(MxStructArray.empty()));
            Check.equal("matlab_function_caller05:system", r.errorIdentifier(), "0x0 name");
        } finally {
            Check.isTrue(Requests.parameter("set", "input_checking_enable", "1").ok(), "checks back on");
        }
    }

    static void testParameterRequests() throws Exception {
        Response r = Requests.parameter("get", "rssi_location_cutoff_dbm");
        Check.equal("-75", text(r.result("parameter_value")), "default");
        r = Requests.parameter("set", "rssi_location_cutoff_dbm", "-70.5");
        Check.equal("-70.5", text(r.result("parameter_value")), "set returns the stored value");
        Check.equal("-70.5", text(Requests.parameter("get", "rssi_location_cutoff_dbm").result("parameter_value")),
                "get after set");
        Check.isTrue(Requests.parameter("set", "rssi_location_cutoff_dbm", "-75").ok(), "restored");

        r = Requests.parameter("set", "working_directory", "'/data/run1'");
        Check.equal("'/data/run1/'", text(r.result("parameter_value")), "a trailing / is added");
        Check.isTrue(Requests.parameter("set", "working_directory", "''").ok(), "restored");

        // A parameter_value sent with "get" is ignored.
        r = Requests.parameter("get", "verbosity_level", "7");
        Check.equal("0", text(r.result("parameter_value")), "get with a value");
    }

    static void testParameterRequestErrors() throws Exception {
        Response r = Requests.parameter("GET", "verbosity_level");
        checkFailed(r, "parameter_get_set03:system",
                "Unexpected in{1}.method_str; expected get, set; observed char[1,3] = 'GET'");
        Check.equal(List.of("parameter_value"), r.results().fieldNameList(), "preset output");
        Check.isTrue(isEmptyDouble(r.result("parameter_value")), "parameter_value stays empty");

        r = Requests.parameter("set", "verbosity_level");
        checkFailed(r, "input_validate02:system", "expected struct with field parameter_value; observed");

        r = call("parameter_get_set",
                MxStructArray.builder().put("method_str", 1).put("parameter_name", "verbosity_level").build());
        checkFailed(r, "parameter_get_set03:system", "observed double[1,1] = [1]");

        r = call("parameter_get_set", MxStructArray.builder().put("method_str", "get").build());
        checkFailed(r, "input_validate02:system", "expected struct with field parameter_name");

        checkFailed(Requests.parameter("get", "no_such_parameter"), "parameter_get_set_impl05:system",
                "no_such_parameter");
        checkFailed(Requests.parameter("set", "verbosity_level", "1+1"), "parameter_get_set_impl07:system",
                "expected valid input to eval");
        checkFailed(Requests.parameter("get", "node_locate_client_tx_power_dbm_sweep_db"),
                "parameter_get_set_impl10:system", "expected scalar double or string");
    }
}
