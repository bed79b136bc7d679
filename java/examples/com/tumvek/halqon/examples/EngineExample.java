package com.tumvek.halqon.examples;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import javax.imageio.ImageIO;

/**
 * A host program: loads the engine, reads and changes the parameter table, validates a floor's
 * outline, buffers a rail, outlines the regions of an index image, corrects a heat map by a site
 * survey, chooses the floor and APs for locating one client and locates it, draws a heat image, the
 * client's probability image, the best-AP, readiness and location-ready images of one sample floor
 * and the error image of an accuracy test with its legend into the folder named by its first argument
 * (default "images"), plans the APs of a floor, merges a site-survey walk into dataset rows, runs a
 * site survey (open, corrected map, snap lines, finish), computes heat maps without one, calibrates
 * the path-loss model of a walked floor (its progress image goes into the same folder), reads the
 * logs of a location-accuracy test, and shows what a failed request returns.
 *
 * <p>It prints one line per request: its outcome, the request name, what it did and the files it
 * wrote; the error record only when a request fails. It exits with status 1 when a request that
 * should succeed fails.
 */
public final class EngineExample {
    private static final String[] RECORD_FIELDS = {
        "lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
        "crash_date_time_str", "function_name", "context_str",
    };

    private static PrintStream out = System.out;
    private static int unexpectedFailures;

    private EngineExample() {}

    public static void main(String[] args) throws JniException, IOException {
        if (run(Path.of(args.length > 0 ? args[0] : "images"), System.out) > 0) System.exit(1);
    }

    /**
     * Sends every request once (and two that fail on purpose), printing to {@code printTo}, with the
     * images under {@code images}. Returns how many requests failed that should have succeeded.
     */
    public static int run(Path images, PrintStream printTo) throws JniException, IOException {
        out = printTo;
        unexpectedFailures = 0;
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

        // Four APs heard one client: three on floor "2", one on floor "1". The floor with the most
        // signal is chosen, its APs come strongest first, and their maps bound the search.
        String[] prepFields = {"ap_floor_id", "ap_xyz_ft", "start_ft", "heatmap_size", "bin_ft", "ap_rssi_dbm",
                "client_tx_power_dbm", "pair_id"};
        Object[][] heard = {
            {"2", 20.0, 20.0, 0.0}, {"2", 80.0, 20.0, 0.0}, {"2", 50.0, 60.0, 0.0}, {"1", 50.0, 40.0, -83.0},
        };
        // The floor-2 APs heard the client, standing at (56, 34), as their model predicts.
        for (int k = 0; k < 3; k++) {
            heard[k][3] = (double) Math.round(predicted((double) heard[k][1], (double) heard[k][2], 56, 34));
        }
        MxStructArray prep = new MxStructArray(new int[] {heard.length, 1}, prepFields);
        for (int k = 0; k < heard.length; k++) {
            double x = (double) heard[k][1], y = (double) heard[k][2];
            prep.mxSetField(k, "ap_floor_id", MxCharArray.of((String) heard[k][0]));
            prep.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(x, y, 10));
            prep.mxSetField(k, "start_ft", MxDoubleArray.row(x - 60, y - 60));  // a 120 ft square map
            prep.mxSetField(k, "heatmap_size", MxDoubleArray.row(30, 30));
            prep.mxSetField(k, "bin_ft", MxDoubleArray.scalar(4));
            prep.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar((double) heard[k][3]));
            prep.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(15));
            prep.mxSetField(k, "pair_id", MxDoubleArray.scalar(k + 1));
        }
        Response chosen = MatlabIf.call("node_locate_prepare", MxStructArray.builder()
                .put("location_prep_info", prep)
                .build());
        show("Choose the floor and APs for locating a client", chosen);

        // The RSSI of an AP at (40, 30) ft over a 120 x 80 ft floor on 1-ft bins (rows are x bins),
        // drawn by signal strength (display type 0) with the default range.
        double[][] floor = new double[120][80];
        for (int i = 0; i < 120; i++) {
            for (int j = 0; j < 80; j++) {
                double d = Math.hypot(i + 0.5 - 40, j + 0.5 - 30);
                floor[i][j] = Math.max(-128, Math.min(-1, -38 - 28 * Math.log10(Math.max(d, 1))));
            }
        }
        Files.createDirectories(images);
        Path heatImage = images.resolve("heatimage_type0.png");
        Response drawn = MatlabIf.call("heatmap_generate_heatimage", MxStructArray.builder()
                .put("heatmap", MxDoubleArray.matrix(floor))
                .put("filename", heatImage.toString())
                .put("type", 0)
                .put("range", MxDoubleArray.empty())
                .build());
        show("Draw a heat image", drawn, heatImage);

        if (chosen.ok()) locate(heard, chosen, images);
        drawFloorImages(images);

        // How many APs a 120 x 80 ft floor with a notch needs for coverage and for location, and
        // where the combined plan puts them.
        show("Plan the APs of a floor",
                MatlabIf.call("plan_info_get_ap_plan", MxStructArray.builder()
                        .put("ap_planning_info", MxStructArray.builder()
                                .put("band", 1)
                                .put("tx_power_dbm", 20)
                                .put("antenna_name", "INTERNAL-OMNI-2G4")
                                .put("mac_data_rate_mbps", "6")
                                .build())
                        .put("perimeter_xy_ft", MxDoubleArray.matrix(new double[][] {
                            {0, 0}, {0, 80}, {60, 80}, {60, 40}, {120, 40}, {120, 0}}))
                        .put("plan_type", MxCellArray.column(MxCharArray.of("coverage"), MxCharArray.of("location")))
                        .put("coverage_safety_margin", "safe")
                        .put("voice_safety_margin", "safe")
                        .put("demand_num_users_per_ap", 10)
                        .put("demand_num_users_per_floor", 30)
                        .put("override_area_per_ap_ft2", 1500)
                        .put("plmodel_info", MxStructArray.builder()
                                .put("a", MxDoubleArray.row(-3.3, -47, 7))
                                .put("bg", MxDoubleArray.row(-3.3, -40, 7))
                                .put("client_tx_power_dbm_is_swept", 0)
                                .build())
                        .put("is_get_num_ap_only", 0)
                        .build()));

        // A simulated accuracy test on the same floor: 40 test points on a 10 ft lattice, each
        // estimated off by an error that grows with its distance from the AP, scored against 3 m.
        double[][] truth = new double[40][], estimate = new double[40][];
        for (int k = 0; k < 40; k++) {
            double x = 15 + 12 * (k % 8), y = 10 + 15 * (k / 8);
            double off = 0.3 * Math.hypot(x - 40, y - 30), angle = 2.4 * k;
            truth[k] = new double[] {x, y};
            estimate[k] = new double[] {x + off * Math.cos(angle), y + off * Math.sin(angle)};
        }
        Path errImage = images.resolve("errimage.png"), errLegend = images.resolve("errimage_legend.png");
        Response scored = MatlabIf.call("client_xy_generate_errimage", MxStructArray.builder()
                .put("estimated_xy_ft", MxDoubleArray.matrix(estimate))
                .put("true_xy_ft", MxDoubleArray.matrix(truth))
                .put("filename", errImage.toString())
                .put("filename_legend", errLegend.toString())
                .put("image_size_yx_ft", MxDoubleArray.row(80, 120))
                .put("err_thresh_m", 3)
                .build());
        show("Draw the client error image of an accuracy test", scored, errImage, errLegend);

        // A walk of 1.2 s from (0, 0) to (60, 20) ft past two APs, which report the client every
        // 100 ms; the client was asked to transmit every 100 ms. The merge keeps one sample per AP
        // and request window, at the window's centre on the walk.
        Response merged = MatlabIf.call("dataset_merge_with_site_survey_tables", surveyWalk());
        show("Merge a site-survey walk into dataset rows", merged,
                merged.ok() ? merged.result("dataset").mxGetLinearSize() + " samples kept" : "");

        siteSurvey();
        calibrate(images);
        accuracyLogs(images.resolve("accuracy"));

        showFailure("Ask for a parameter that does not exist",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "get")
                        .put("parameter_name", "no_such_parameter")
                        .build()));

        showFailure("Call a request that does not exist",
                MatlabIf.call("no_such_request", MxStructArray.empty()));
        return unexpectedFailures;
    }

    // A site survey on built-in samples: one AP at (0, 0) ft heard twice at each of five client
    // spots, 20 dB louder than a bare model predicts. Open it, compute the AP's map corrected by
    // those samples, read the snap lines of the floors it covered, and finish it.
    private static void siteSurvey() throws JniException {
        double[][] spots = {{10, 5}, {20, 5}, {30, 25}, {5, 30}, {25, 15}};
        MxStructArray dataset = new MxStructArray(new int[] {spots.length, 1}, DATASET_FIELDS);
        for (int k = 0; k < spots.length; k++) {
            setSample(dataset, k, 1, "00:00:00:00:00:01", "1", new double[] {0, 0}, -40, spots[k], 2);
        }
        Response opened = MatlabIf.call("site_survey_init", MxStructArray.builder().put("dataset", dataset).build());
        show("Open a site survey", opened);
        if (!opened.ok()) return;
        double handle = ((MxDoubleArray) opened.result("handle")).scalarValue();

        MxStructArray ap = MxStructArray.builder()
                .put("mac_address", "00:00:00:00:00:01").put("floor_id", "1")
                .put("xyz_ft", MxDoubleArray.row(0, 0, 10)).put("azimuth_rad", 0).put("elevation_rad", 0)
                .put("tx_power_dbm", 20).put("band", 1).put("antenna_name", "CEILING-MOUNT-2G4").build();
        MxStructArray floorplan = MxStructArray.builder()
                .put("floor_id", "1").put("wall", MxDoubleArray.row(15, -20, 15, 40, 10)).build();
        show("Compute the AP's map corrected by the survey",
                MatlabIf.call("site_survey_ap_info_compute_heatmap", MxStructArray.builder()
                        .put("handle", handle).put("plmodel", MxDoubleArray.row(-3.3, -47, 7))
                        .put("ap_info", ap).put("floorplan_info", floorplan).put("bin_ft", 2)
                        .put("is_heatmap_location", 0).put("is_heatmap_site_survey", 1)
                        .build()));
        show("Read the snap lines of the floors it covered",
                MatlabIf.call("site_survey_get_rails_and_regions_line_info",
                        MxStructArray.builder().put("handle", handle).build()));
        show("Finish the survey",
                MatlabIf.call("site_survey_finish", MxStructArray.builder().put("handle", handle).build()));

        // Without a handle: the same AP's map in one request (the survey opens and finishes inside
        // it), and the maps of this AP and a second one at once, corrected by the same samples.
        show("Compute one AP's map in one request",
                MatlabIf.call("plmodel_compute_heatmap", MxStructArray.builder()
                        .put("plmodel", MxDoubleArray.row(-3.3, -47, 7)).put("ap_info", ap)
                        .put("walls", MxDoubleArray.row(15, -20, 15, 40, 10)).put("dataset", dataset)
                        .put("bin_ft", 2).put("is_heatmap_location", 0)
                        .build()));
        MxStructArray twoAps = new MxStructArray(new int[] {2, 1}, ap.mxGetFieldNames());
        for (String f : ap.mxGetFieldNames()) {
            twoAps.mxSetField(0, f, ap.get(f));
            twoAps.mxSetField(1, f, ap.get(f));
        }
        twoAps.mxSetField(1, "mac_address", MxCharArray.of("00:00:00:00:00:02"));
        twoAps.mxSetField(1, "xyz_ft", MxDoubleArray.row(30, 30, 10));
        Response maps = MatlabIf.call("site_survey_plmodel_info_ap_info_compute_heatmap_info", MxStructArray.builder()
                .put("plmodel_info", MxStructArray.builder()
                        .put("a", MxDoubleArray.row(-3.3, -47, 7))
                        .put("bg", MxDoubleArray.row(-3.3, -40, 7))
                        .put("client_tx_power_dbm_is_swept", 0)
                        .build())
                .put("ap_info", twoAps).put("floorplan_info", floorplan).put("dataset", dataset)
                .put("bin_ft", 2).put("is_heatmap_location", 0).put("is_heatmap_site_survey", 1)
                .build());
        show("Compute the maps of every AP at once", maps, maps.ok()
                ? ((MxStructArray) maps.result("heatmap_info")).get("heatmap").mxGetLinearSize() + " maps" : "");
    }

    // A calibration on built-in samples: three 2.4 GHz APs of a 90 x 60 ft floor with one heavy wall,
    // heard from 60 spots of a walk, 6 dB weaker per distance decade than the default model says.
    // Open a model, feed it the walk (which draws its progress image), search the path-loss model
    // by how well the walk's clients are located, with and without the wall, and finish.
    private static void calibrate(Path images) throws JniException {
        double[][] apXy = {{15, 15}, {75, 15}, {45, 50}};
        String[] mac = {"00:00:00:00:01:01", "00:00:00:00:01:02", "00:00:00:00:01:03"};
        int spots = 60;
        MxStructArray walk = new MxStructArray(new int[] {spots * apXy.length, 1}, DATASET_FIELDS);
        MxStructArray aps = new MxStructArray(new int[] {apXy.length, 1}, new String[] {"mac_address", "floor_id",
            "xyz_ft", "azimuth_rad", "elevation_rad", "tx_power_dbm", "band", "antenna_name"});
        for (int a = 0; a < apXy.length; a++) {
            aps.mxSetField(a, "mac_address", MxCharArray.of(mac[a]));
            aps.mxSetField(a, "floor_id", MxCharArray.of("F1"));
            aps.mxSetField(a, "xyz_ft", MxDoubleArray.row(apXy[a][0], apXy[a][1], 10));
            aps.mxSetField(a, "azimuth_rad", MxDoubleArray.scalar(0));
            aps.mxSetField(a, "elevation_rad", MxDoubleArray.scalar(0));
            aps.mxSetField(a, "tx_power_dbm", MxDoubleArray.scalar(20));
            aps.mxSetField(a, "band", MxDoubleArray.scalar(1));
            aps.mxSetField(a, "antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
        }
        for (int s = 0, k = 0; s < spots; s++) {
            double x = 5 + 8 * (s % 10) + (s / 10 % 2) * 4, y = 5 + 9 * (s / 10);
            for (int a = 0; a < apXy.length; a++, k++) {
                double dM = Math.max(0.3048 * Math.hypot(Math.hypot(x - apXy[a][0], y - apXy[a][1]), 7), 1);
                double rssi = Math.round(20 - 40 - 39 * Math.log10(dM) + (s * 7 + a * 3) % 5 - 2);
                setSample(walk, k, 1 + s / 20, mac[a], "F1", apXy[a], rssi, new double[] {x, y}, 1);
            }
        }
        MxStructArray floorplan = MxStructArray.builder()
                .put("floor_id", "F1").put("wall", MxDoubleArray.row(45, 45, 0, 35, 1)).build();
        Response opened = MatlabIf.call("calmodel_init", MxStructArray.builder()
                .put("floorplan_info", floorplan).put("activeFloorId", "F1").put("ap_info", aps)
                .put("image_size_ft", MxDoubleArray.row(60, 90)).build());
        show("Open a calibration model", opened);
        if (!opened.ok()) return;
        double handle = ((MxDoubleArray) opened.result("handle")).scalarValue();
        Response progress = MatlabIf.call("calmodel_get_progress", MxStructArray.builder().put("dataset", walk).build());
        show("Check how far the walk goes", progress, progress.ok()
                ? "band bg progress " + ((MxDoubleArray) progress.result("relative_progress_a_bg")).get(1) : "");
        Path progressImage = images.resolve("calibration_progress.png");
        show("Feed it a survey walk",
                MatlabIf.call("calmodel_update", MxStructArray.builder()
                        .put("handle", handle).put("dataset", walk)
                        .put("filename", progressImage.toString())
                        .put("is_delete", 0).build()),
                progressImage);
        Response searched = MatlabIf.call("calmodel_compute_plmodel",
                MxStructArray.builder().put("handle", handle).build());
        String found = "";
        if (searched.ok()) {
            MxStructArray e = (MxStructArray) searched.result("plmodel_extended_with_wall_info");
            MxDoubleArray bg = (MxDoubleArray) ((MxStructArray) e.get("plmodel_info")).get("bg");
            found = String.format("bg slope %.2f, gain at 1 m %.1f dB, metric %.2f m", bg.get(0), bg.get(1),
                    ((MxDoubleArray) e.get("metric")).scalarValue());
        }
        show("Search the path-loss model by location score", searched, found);
        show("Finish the calibration model",
                MatlabIf.call("calmodel_finish", MxStructArray.builder().put("handle", handle).build()));
    }

    private static final String[] DATASET_FIELDS = {"dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft",
        "ap_azimuth_rad", "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm",
        "client_floor_id", "client_xyz_ft", "client_tx_power_dbm", "pair_id", "count"};

    /**
     * Row k of a dataset: a 2.4 GHz ceiling AP of 20 dBm at apXy, 10 ft up, heard at rssi dBm by a 16 dBm
     * client at clientXy, 3 ft up, on the same floor.
     */
    private static void setSample(MxStructArray d, int k, double datasetId, String mac, String floor,
            double[] apXy, double rssi, double[] clientXy, double count) {
        d.mxSetField(k, "dataset_id", MxDoubleArray.scalar(datasetId));
        d.mxSetField(k, "ap_mac_address", MxCharArray.of(mac));
        d.mxSetField(k, "ap_floor_id", MxCharArray.of(floor));
        d.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(apXy[0], apXy[1], 10));
        d.mxSetField(k, "ap_azimuth_rad", MxDoubleArray.scalar(0));
        d.mxSetField(k, "ap_elevation_rad", MxDoubleArray.scalar(0));
        d.mxSetField(k, "ap_antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
        d.mxSetField(k, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
        d.mxSetField(k, "ap_band", MxDoubleArray.scalar(1));
        d.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar(rssi));
        d.mxSetField(k, "client_floor_id", MxCharArray.of(floor));
        d.mxSetField(k, "client_xyz_ft", MxDoubleArray.row(clientXy[0], clientXy[1], 3));
        d.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(16));
        d.mxSetField(k, "pair_id", MxDoubleArray.scalar(0));
        d.mxSetField(k, "count", MxDoubleArray.scalar(count));
    }

    /** A log-distance prediction of the AP at (x, y) for a client at (cx, cy). */
    private static double predicted(double x, double y, double cx, double cy) {
        return Math.max(-127, -38 - 22 * Math.log10(Math.max(Math.hypot(cx - x, cy - y), 1)));
    }

    /**
     * Locates the client with the chosen APs: each brings its 4-ft int8 map and the RSSI it
     * heard; the result is the position, the error radius and the probability image, which is
     * drawn as a heat image of display type 1 over its range 0 (most probable) to 20.
     */
    private static void locate(Object[][] heard, Response chosen, Path images) throws JniException {
        MxDoubleArray pruned = (MxDoubleArray) chosen.result("pruned_idx0");
        String[] fields = {"start_ft", "bin_ft", "heatmap", "plmodel_stddev_db", "heatmap_tx_power_dbm",
                "ap_rssi_dbm", "client_tx_power_dbm", "client_tx_power_dbm_is_swept"};
        MxStructArray info = new MxStructArray(new int[] {pruned.rows(), 1}, fields);
        for (int n = 0; n < pruned.rows(); n++) {
            int k = (int) pruned.get(n);
            double x = (double) heard[k][1], y = (double) heard[k][2];
            byte[] map = new byte[30 * 30];
            for (int j = 0; j < 30; j++) {
                for (int i = 0; i < 30; i++) {
                    map[i + 30 * j] = (byte) Math.round(predicted(x, y, x - 60 + 4 * i + 2, y - 60 + 4 * j + 2));
                }
            }
            info.mxSetField(n, "start_ft", MxDoubleArray.row(x - 60, y - 60));
            info.mxSetField(n, "bin_ft", MxDoubleArray.scalar(4));
            info.mxSetField(n, "heatmap", MxInt8Array.of(new int[] {30, 30}, map, null));
            info.mxSetField(n, "plmodel_stddev_db", MxDoubleArray.scalar(6));
            info.mxSetField(n, "heatmap_tx_power_dbm", MxDoubleArray.scalar(15));
            info.mxSetField(n, "ap_rssi_dbm", MxDoubleArray.scalar((double) heard[k][3]));
            info.mxSetField(n, "client_tx_power_dbm", MxDoubleArray.scalar(15));
            info.mxSetField(n, "client_tx_power_dbm_is_swept", MxDoubleArray.scalar(1));
        }
        Response located = MatlabIf.call("lcs_node_locate", MxStructArray.builder()
                .put("location_info", info)
                .put("search_rectangle_ft", chosen.result("search_rectangle_ft"))
                .put("min_power_dbm", -90)
                .build());
        show("Locate the client", located, located.ok() ? String.format("at (%.1f, %.1f) ft",
                ((MxDoubleArray) located.result("xy_ft")).get(0), ((MxDoubleArray) located.result("xy_ft")).get(1)) : "");
        if (!located.ok()) return;
        Path image = images.resolve("heatimage_location.png");
        Response drawn = MatlabIf.call("heatmap_generate_heatimage", MxStructArray.builder()
                .put("heatmap", located.result("heatimage_location"))
                .put("filename", image.toString())
                .put("type", 1)
                .put("range", MxDoubleArray.row(0, 20))
                .build());
        show("Draw the client's probability image", drawn, image);
    }

    /**
     * Five APs on a 120 x 80 ft floor, each with a 1-ft heat map of the whole floor computed for its
     * own transmit power: the best-AP image, the voice and location readiness image, and the
     * location-ready region image.
     */
    private static void drawFloorImages(Path images) throws JniException {
        double[][] aps = {{20, 20}, {100, 20}, {20, 60}, {100, 60}, {60, 40}};
        String[] bestFields = {"ap_tx_power_dbm", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm",
            "colormap_idx0"};
        String[] readyFields = {"ap_tx_power_dbm", "ap_xyz_ft", "start_ft", "bin_ft", "heatmap",
            "heatmap_tx_power_dbm"};
        String[] apFields = {"mac_address", "floor_id", "xyz_ft", "azimuth_rad", "elevation_rad", "tx_power_dbm",
            "band", "antenna_name"};
        MxStructArray best = new MxStructArray(new int[] {aps.length, 1}, bestFields);
        MxStructArray ready = new MxStructArray(new int[] {aps.length, 1}, readyFields);
        MxStructArray apInfo = new MxStructArray(new int[] {aps.length, 1}, apFields);
        for (int k = 0; k < aps.length; k++) {
            double[][] map = new double[120][80];
            for (int i = 0; i < 120; i++) {
                for (int j = 0; j < 80; j++) {
                    double d = Math.hypot(i + 0.5 - aps[k][0], j + 0.5 - aps[k][1]);
                    map[i][j] = Math.max(-128, Math.min(-1, -36 - 30 * Math.log10(Math.max(d, 1))));
                }
            }
            MxDoubleArray heatmap = MxDoubleArray.matrix(map);
            for (MxStructArray s : new MxStructArray[] {best, ready}) {
                s.mxSetField(k, "ap_tx_power_dbm", MxDoubleArray.scalar(17));
                s.mxSetField(k, "start_ft", MxDoubleArray.row(0, 0));
                s.mxSetField(k, "bin_ft", MxDoubleArray.scalar(1));
                s.mxSetField(k, "heatmap", heatmap);
                s.mxSetField(k, "heatmap_tx_power_dbm", MxDoubleArray.scalar(17));
            }
            best.mxSetField(k, "colormap_idx0", MxDoubleArray.scalar(k + 1));
            ready.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(aps[k][0], aps[k][1], 10));
            apInfo.mxSetField(k, "mac_address", MxCharArray.of("00:00:5e:00:53:0" + k));
            apInfo.mxSetField(k, "floor_id", MxCharArray.of("floor-1"));
            apInfo.mxSetField(k, "xyz_ft", MxDoubleArray.row(aps[k][0], aps[k][1], 10));
            apInfo.mxSetField(k, "azimuth_rad", MxDoubleArray.scalar(0));
            apInfo.mxSetField(k, "elevation_rad", MxDoubleArray.scalar(0));
            apInfo.mxSetField(k, "tx_power_dbm", MxDoubleArray.scalar(17));
            apInfo.mxSetField(k, "band", MxDoubleArray.scalar(0));
            apInfo.mxSetField(k, "antenna_name", MxCharArray.of("INTERNAL-OMNI-3"));
        }

        // Index 0 (no AP) black, then one colour per AP.
        double[][] colors = {{0, 0, 0}, {230, 25, 75}, {60, 180, 75}, {0, 130, 200}, {245, 130, 48}, {145, 30, 180}};
        Path bestImage = images.resolve("best_ap.png");
        Response r = MatlabIf.call("heatmap_info_generate_generic_image", MxStructArray.builder()
                .put("heatmap_info", best)
                .put("filename", bestImage.toString())
                .put("image_size_xy_ft", MxDoubleArray.row(120, 80))
                .put("generic_image_colormap", MxDoubleArray.matrix(colors))
                .build());
        show("Draw the best-AP image", r, bestImage);

        Path readyImage = images.resolve("readiness_location_voice.png");
        r = MatlabIf.call("readiness_info_generate_readiness_image", MxStructArray.builder()
                .put("readiness_mode", "location+voice")
                .put("readiness_info", ready)
                .put("filename", readyImage.toString())
                .put("image_size_xy_ft", MxDoubleArray.row(120, 80))
                .build());
        show("Draw the voice and location readiness image", r, readyImage);

        Path regionImage = images.resolve("location_ready_region.png");
        r = MatlabIf.call("ap_info_generate_location_ready_region", MxStructArray.builder()
                .put("ap_info", apInfo)
                .put("filename", regionImage.toString())
                .put("image_size_yx_ft", MxDoubleArray.row(80, 120))
                .build());
        show("Draw the location-ready region image", r, regionImage);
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

    /**
     * A location-accuracy test on built-in samples: one client's log of five test points in two
     * blocks. Reads the test directory with its floor image (and draws the client's error image
     * into its "images" folder), then scores the same log in the 12-field form by file name.
     */
    private static void accuracyLogs(Path dir) throws JniException, IOException {
        String log = String.join("\n",
                "==========================================================",
                "Tue Mar 04 10:15:30 PST 2008,TP#1,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
                "Tue Mar 04 10:15:32 PST 2008,1,00:1a:2b:3c:4d:5e,1,40,20,1,42.5,21,2.7,90,1,ls-east",
                "Tue Mar 04 10:15:40 PST 2008,TP#2,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
                "Tue Mar 04 10:15:42 PST 2008,2,00:1a:2b:3c:4d:5e,1,40,20,1,47,18,7.3,80,2,ls-east",
                "Tue Mar 04 10:15:50 PST 2008,TP#3,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
                "Tue Mar 04 10:15:52 PST 2008,3,00:1a:2b:3c:4d:5e,1,40,20,1,40.6,20.8,1.0,95,1,ls-east",
                "==========================================================",
                "Tue Mar 04 10:19:58 PST 2008,TP#4,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
                "Tue Mar 04 10:20:00 PST 2008,4,00:1a:2b:3c:4d:5e,1,40,20,2,41,20,1.0,50,3,ls-east",
                "Tue Mar 04 10:20:28 PST 2008,TP#5,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
                "Tue Mar 04 10:20:30 PST 2008,5,00:1a:2b:3c:4d:5e,1,40,20,1,40,23,3.0,85,2,ls-east",
                "==========================================================", "");
        Files.createDirectories(dir.resolve("logs"));
        Files.createDirectories(dir.resolve("images"));
        Files.writeString(dir.resolve("logs/rf-0001.log"), log, StandardCharsets.US_ASCII);
        // The floor plan the error image is drawn on: a plain 100 x 50 ft floor, 10 pixels per foot.
        Path floorImage = dir.resolve("floor.png");
        BufferedImage floor = new BufferedImage(1000, 500, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < 500; y++) for (int x = 0; x < 1000; x++) floor.setRGB(x, y, 0xffffff);
        ImageIO.write(floor, "png", floorImage.toFile());

        Response read = MatlabIf.call("parse_accuracy_log", MxStructArray.builder()
                .put("log_dir", dir.toString())
                .put("threshold_distance_m", 3)
                .put("flr_imagename", floorImage.toString())
                .put("flr_width_length", MxDoubleArray.row(100, 50))
                .put("get_err_img", 1)
                .build());
        show("Read a directory of accuracy logs", read, read.ok() ? String.format("%.0f %% within 3 m",
                ((MxDoubleArray) read.result("accuracy_percentage")).scalarValue()) : "",
                dir.resolve("images/Acc-00-1a-2b-3c-4d-5e.png"));

        // The 12-field form of the same log (no name field), named by path.
        Path named = dir.resolve("test-0001.log");
        Files.writeString(named, log.replaceAll(",(ls-east|Server)\n", "\n"), StandardCharsets.US_ASCII);
        Response scored = MatlabIf.call("parse_accuracy_log_filename", MxStructArray.builder()
                .put("log_filenames", MxCellArray.column(MxCharArray.of(named.toString())))
                .put("threshold_distance_m", 1)
                .build());
        show("Score named log files", scored, scored.ok() ? String.format("%.0f %% within 1 m",
                ((MxDoubleArray) scored.result("accuracy_percentage")).scalarValue()) : "");
    }

    private static void show(String title, Response r, Path... files) {
        show(title, r, "", files);
    }

    /**
     * One line: the outcome, the request, what it did, a detail of its results and the files it
     * wrote. A failure adds the error record.
     */
    private static void show(String title, Response r, String detail, Path... files) {
        StringBuilder line = new StringBuilder(String.format("%-6s %s: %s", r.ok() ? "ok" : "FAILED",
                r.errorText("function_name"), title));
        if (r.ok() && !detail.isEmpty()) line.append(" (").append(detail).append(')');
        if (r.ok() && files.length > 0) {
            line.append(", wrote ");
            for (int k = 0; k < files.length; k++) line.append(k > 0 ? ", " : "").append(files[k]);
        }
        out.println(line);
        if (!r.ok()) {
            unexpectedFailures++;
            printRecord(r);
        }
    }

    /** A request that is meant to fail: its line and its error record. */
    private static void showFailure(String title, Response r) {
        out.printf("%-6s %s: %s, as intended%n", r.ok() ? "OK?" : "failed", r.errorText("function_name"),
                title);
        if (r.ok()) unexpectedFailures++;
        else printRecord(r);
    }

    private static void printRecord(Response r) {
        for (String field : RECORD_FIELDS) {
            String text = r.errorText(field);
            if (field.equals("context_str") && !text.isEmpty()) {
                // The crash dump: MIME-wrapped base64 of a bzip2-compressed MAT file.
                text = "(crash dump, " + text.length() + " characters of MIME text)";
            }
            out.println("         " + field + ": " + text.replace("\n", "\n           "));
        }
    }
}
