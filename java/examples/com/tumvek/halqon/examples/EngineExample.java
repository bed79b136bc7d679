package com.tumvek.halqon.examples;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A host program: loads the engine, reads and changes the parameter table, validates a floor's
 * outline, buffers a rail, outlines the regions of an index image, corrects a heat map by a site
 * survey, chooses the floor and APs for locating one client and locates it, draws a heat image, the
 * client's probability image, the best-AP, readiness and location-ready images of one sample floor
 * and the error image of an accuracy test with its legend into the folder named by its first argument
 * (default "images"), plans the APs of a floor, merges a site-survey walk into dataset rows, runs a
 * site survey (open, corrected map, snap lines, finish), calibrates the path-loss model of a walked
 * floor (its progress image goes into the same folder), and shows what a failed request returns.
 */
public final class EngineExample {
    private static final String[] RECORD_FIELDS = {
        "lasterror_message", "lasterror_stack_trace", "lasterror_identifier",
        "crash_date_time_str", "function_name", "context_str",
    };

    private EngineExample() {}

    public static void main(String[] args) throws JniException, IOException {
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
        Path images = Path.of(args.length > 0 ? args[0] : "images");
        Files.createDirectories(images);
        Path heatImage = images.resolve("heatimage_type0.png");
        Response drawn = MatlabIf.call("heatmap_generate_heatimage", MxStructArray.builder()
                .put("heatmap", MxDoubleArray.matrix(floor))
                .put("filename", heatImage.toString())
                .put("type", 0)
                .put("range", MxDoubleArray.empty())
                .build());
        show("Draw a heat image", drawn);
        if (drawn.ok()) System.out.println("heat image written to " + heatImage + "\n");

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
        show("Draw the client error image of an accuracy test", scored);
        if (scored.ok()) System.out.println("error image written to " + errImage + ", its legend to " + errLegend + "\n");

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

        siteSurvey();
        calibrate(images);

        show("Ask for a parameter that does not exist",
                MatlabIf.call("parameter_get_set", MxStructArray.builder()
                        .put("method_str", "get")
                        .put("parameter_name", "no_such_parameter")
                        .build()));

        show("Call a request that does not exist",
                MatlabIf.call("no_such_request", MxStructArray.empty()));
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
        show("Feed it a survey walk (draws " + images.resolve("calibration_progress.png") + ")",
                MatlabIf.call("calmodel_update", MxStructArray.builder()
                        .put("handle", handle).put("dataset", walk)
                        .put("filename", images.resolve("calibration_progress.png").toString())
                        .put("is_delete", 0).build()));
        Response searched = MatlabIf.call("calmodel_compute_plmodel",
                MxStructArray.builder().put("handle", handle).build());
        show("Search the path-loss model by location score", searched);
        if (searched.ok()) {
            for (String run : new String[] {"plmodel_extended_with_wall_info", "plmodel_extended_without_wall_info"}) {
                MxStructArray e = (MxStructArray) searched.result(run);
                MxDoubleArray bg = (MxDoubleArray) ((MxStructArray) e.get("plmodel_info")).get("bg");
                System.out.printf("  %s: bg slope %.2f, gain at 1 m %.1f dB, metric %.2f m%n", run, bg.get(0),
                        bg.get(1), ((MxDoubleArray) e.get("metric")).scalarValue());
            }
            System.out.println();
        }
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
        show("Locate the client", located);
        if (!located.ok()) return;
        Path image = images.resolve("heatimage_location.png");
        Response drawn = MatlabIf.call("heatmap_generate_heatimage", MxStructArray.builder()
                .put("heatmap", located.result("heatimage_location"))
                .put("filename", image.toString())
                .put("type", 1)
                .put("range", MxDoubleArray.row(0, 20))
                .build());
        show("Draw the client's probability image", drawn);
        if (drawn.ok()) System.out.println("probability image written to " + image + "\n");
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
        show("Draw the best-AP image", r);
        if (r.ok()) System.out.println("best-AP image written to " + bestImage + "\n");

        Path readyImage = images.resolve("readiness_location_voice.png");
        r = MatlabIf.call("readiness_info_generate_readiness_image", MxStructArray.builder()
                .put("readiness_mode", "location+voice")
                .put("readiness_info", ready)
                .put("filename", readyImage.toString())
                .put("image_size_xy_ft", MxDoubleArray.row(120, 80))
                .build());
        show("Draw the voice and location readiness image", r);
        if (r.ok()) System.out.println("readiness image written to " + readyImage + "\n");

        Path regionImage = images.resolve("location_ready_region.png");
        r = MatlabIf.call("ap_info_generate_location_ready_region", MxStructArray.builder()
                .put("ap_info", apInfo)
                .put("filename", regionImage.toString())
                .put("image_size_yx_ft", MxDoubleArray.row(80, 120))
                .build());
        show("Draw the location-ready region image", r);
        if (r.ok()) System.out.println("location-ready image written to " + regionImage + "\n");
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
