package com.tumvek.halqon.examples;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/**
 * A host program: loads the engine, reads and changes the parameter table, validates a floor's
 * outline, buffers a rail, outlines the regions of an index image, corrects a heat map by a site
 * survey, and shows what a failed request returns.
 */
public final class EngineExample {
    private static final String[] RECORD_FIELDS = {
        "lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
        "crash_date_time_str", "function_name", "context_str",
    };

    private EngineExample() {}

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

        // A floor outline drawn counterclockwise and left open: it comes back closed and clockwise.
        show("Validate a floor outline",
                MatlabIf.call("polygon_validate", MxStructArray.builder()
                        .put("polygon_xy_ft", MxDoubleArray.matrix(new double[][] {
                            {0, 0}, {120, 0}, {120, 80}, {60, 80}, {60, 40}, {0, 40}}))
                        .build()));

        // A rail along a corridor, widened by 3 ft on each side.
        show("Buffer a rail",
                MatlabIf.call("buffer_polyline", MxStructArray.builder()
                        .put("xy", MxDoubleArray.matrix(new double[][] {{10, 20}, {100, 20}, {100, 70}}))
                        .put("width", 3)
                        .build()));

        // An index image with two rooms (1 and 2) on a background of 0.
        double[][] rooms = new double[12][8];
        for (int i = 1; i < 5; i++) for (int j = 1; j < 7; j++) rooms[i][j] = 1;
        for (int i = 7; i < 11; i++) for (int j = 2; j < 6; j++) rooms[i][j] = 2;
        show("Outline the rooms of an index image",
                MatlabIf.call("image_extract_contour", MxStructArray.builder()
                        .put("image", MxDoubleArray.matrix(rooms))
                        .build()));

        // A predicted map of one AP, corrected by five surveyed client positions that heard it
        // 15 dB louder than predicted.
        double[][] predicted = new double[10][10];
        for (int i = 0; i < 10; i++) {
            for (int j = 0; j < 10; j++) {
                double d = Math.hypot((i + 0.5) * 2 - 10, (j + 0.5) * 2 - 10);
                predicted[i][j] = Math.max(-128, -40 - 20 * Math.log10(Math.max(d, 1)));
            }
        }
        show("Correct a heat map by a site survey",
                MatlabIf.call("heatmap_apply_site_survey", MxStructArray.builder()
                        .put("heatmap", MxDoubleArray.matrix(predicted))
                        .put("start_ft", MxDoubleArray.row(0, 0))
                        .put("bin_ft", 2)
                        .put("heatmap_tx_power_dbm", 20)
                        .put("ap_xyz_ft", MxDoubleArray.row(10, 10, 10))
                        .put("client_xyz_txp_rssi_count_prop", MxDoubleArray.matrix(new double[][] {
                            {3, 3, 3, 15, -45, 4, 1}, {17, 3, 3, 15, -47, 4, 1}, {17, 17, 3, 15, -46, 4, 1},
                            {3, 17, 3, 15, -48, 4, 1}, {10, 14, 3, 15, -35, 4, 1}}))
                        .build()));

        // A walk of 1.2 s from (0, 0) to (60, 20) ft past two APs, which report the client every
        // 100 ms; the client was asked to transmit every 100 ms. The merge keeps one sample per AP
        // and request window, at the window's centre on the walk.
        Response merged = MatlabIf.call("dataset_merge_with_site_survey_tables", surveyWalk());
        show("Merge a site-survey walk into dataset rows", merged);
        if (merged.ok()) {
            MxStructArray rows = (MxStructArray) merged.result("dataset");
            for (int e = 0; e < rows.mxGetLinearSize(); e++) {
                MxDoubleArray xyz = (MxDoubleArray) rows.mxGetField(e, "client_xyz_ft");
                System.out.printf("  %s  %4.0f dBm at (%5.2f, %5.2f) ft, count %.0f%n",
                        ((MxCharArray) rows.mxGetField(e, "ap_mac_address")).getString(),
                        ((MxDoubleArray) rows.mxGetField(e, "ap_rssi_dbm")).scalarValue(), xyz.get(0), xyz.get(1),
                        ((MxDoubleArray) rows.mxGetField(e, "count")).scalarValue());
            }
            System.out.println();
        }

        show("Ask for a parameter that does not exist",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "get")
                        .put("parameter_name", "no_such_parameter")
                        .build()));

        show("Call a request that does not exist",
                MatlabIf.call("no_such_request", MxStructArray.empty()));
    }

    /** Two APs of one floor as the template, and twelve reading slots of each. */
    private static MxStructArray surveyWalk() {
        String[] fields = {
            "dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft", "ap_azimuth_rad", "ap_elevation_rad",
            "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm", "client_floor_id", "client_xyz_ft",
            "client_tx_power_dbm", "pair_id",
        };
        MxStructArray aps = new MxStructArray(new int[] {2, 1}, fields);
        for (int k = 0; k < 2; k++) {
            aps.mxSetField(k, "dataset_id", MxDoubleArray.scalar(1));
            aps.mxSetField(k, "ap_mac_address", MxCharArray.of("00:00:00:00:00:0" + (k + 1)));
            aps.mxSetField(k, "ap_floor_id", MxCharArray.of("F1"));
            aps.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(10 + 40 * k, 10, 10));
            aps.mxSetField(k, "ap_azimuth_rad", MxDoubleArray.scalar(0));
            aps.mxSetField(k, "ap_elevation_rad", MxDoubleArray.scalar(0));
            aps.mxSetField(k, "ap_antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
            aps.mxSetField(k, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
            aps.mxSetField(k, "ap_band", MxDoubleArray.scalar(1));
            aps.mxSetField(k, "client_floor_id", MxCharArray.of("F1"));
            aps.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar(0));  // filled in per row
            aps.mxSetField(k, "client_xyz_ft", MxDoubleArray.row(0, 0, 0));
            aps.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(0));
            aps.mxSetField(k, "pair_id", MxDoubleArray.scalar(0));
        }
        int slots = 12;
        double[][] rssi = new double[slots][2];
        double[][] power = new double[slots][2];
        double[][] time = new double[slots][2];
        double[][] status = new double[slots][2];
        for (int s = 0; s < slots; s++) {
            for (int k = 0; k < 2; k++) {
                // AP 1 fades as the client walks away, AP 2 grows; AP 2 misses every third slot.
                rssi[s][k] = k == 0 ? -45 - 2 * s : (s % 3 == 2 ? -128 : -75 + 2 * s);
                power[s][k] = 15;
                time[s][k] = 40 + 100 * s;
                status[s][k] = 2 * 256 + 6;  // quality code 2, channel 6
            }
        }
        return MxStructArray.builder()
                .put("dataset", aps)
                .put("rssi_dbm", MxDoubleArray.matrix(rssi))
                .put("client_tx_power_dbm", MxDoubleArray.matrix(power))
                .put("time_elapsed_ms", MxDoubleArray.matrix(time))
                .put("status", MxDoubleArray.matrix(status))
                .put("status_implemented", 3)
                .put("stop_time_ms", 1200)
                .put("xyz_start_ft", MxDoubleArray.row(0, 0, 5))
                .put("xyz_stop_ft", MxDoubleArray.row(60, 20, 5))
                .put("active_request_period_ms", 100)
                .build();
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
