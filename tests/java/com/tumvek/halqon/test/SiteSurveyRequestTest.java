package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;

/**
 * The store of open site surveys from the host. The tests share one JVM, so
 * handles are read relative to the first one each test opens, and every
 * survey opened is finished.
 */
final class SiteSurveyRequestTest {
    private SiteSurveyRequestTest() {}

    private static final String ANTENNA = "CEILING-MOUNT-2G4";  // band 1

    /** Samples of one AP at (0, 0, 10) heard twice each at five spots. */
    private static MxStructArray dataset() {
        double[][] spots = {{10, 5}, {20, 5}, {30, 25}, {5, 30}, {25, 15}};
        String[] names = {"dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft", "ap_azimuth_rad",
            "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm", "client_floor_id",
            "client_xyz_ft", "client_tx_power_dbm", "pair_id", "count"};
        MxStructArray d = new MxStructArray(new int[] {spots.length, 1}, names);
        for (int i = 0; i < spots.length; i++) {
            d.mxSetField(i, "dataset_id", MxDoubleArray.scalar(1));
            d.mxSetField(i, "ap_mac_address", MxCharArray.of("00:00:00:00:00:01"));
            d.mxSetField(i, "ap_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "ap_xyz_ft", MxDoubleArray.row(0, 0, 10));
            d.mxSetField(i, "ap_azimuth_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_elevation_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_antenna_name", MxCharArray.of(ANTENNA));
            d.mxSetField(i, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
            d.mxSetField(i, "ap_band", MxDoubleArray.scalar(1));
            d.mxSetField(i, "ap_rssi_dbm", MxDoubleArray.scalar(-40));
            d.mxSetField(i, "client_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "client_xyz_ft", MxDoubleArray.row(spots[i][0], spots[i][1], 3));
            d.mxSetField(i, "client_tx_power_dbm", MxDoubleArray.scalar(16));
            d.mxSetField(i, "pair_id", MxDoubleArray.scalar(0));
            d.mxSetField(i, "count", MxDoubleArray.scalar(2));
        }
        return d;
    }

    private static MxStructArray ap(String mac, double x, double y) {
        return MxStructArray.builder().put("mac_address", mac).put("floor_id", "F1")
                .put("xyz_ft", MxDoubleArray.row(x, y, 10)).put("azimuth_rad", 0).put("elevation_rad", 0)
                .put("tx_power_dbm", 20).put("band", 1).put("antenna_name", ANTENNA).build();
    }

    private static MxStructArray floorplan() {
        return MxStructArray.builder().put("floor_id", "F1").put("wall", MxDoubleArray.empty(0, 5)).build();
    }

    private static double init() throws Exception {
        Response r = Requests.call("site_survey_init", MxStructArray.builder().put("dataset", dataset()).build());
        Check.isTrue(r.ok(), "site_survey_init: " + r);
        return ((MxDoubleArray) r.result("handle")).scalarValue();
    }

    private static Response finish(double handle) throws Exception {
        return Requests.call("site_survey_finish", MxStructArray.builder().put("handle", handle).build());
    }

    private static Response compute(double handle, double siteSurvey) throws Exception {
        return Requests.call("site_survey_ap_info_compute_heatmap", MxStructArray.builder()
                .put("handle", handle).put("plmodel", MxDoubleArray.row(-3.3, -47, 7))
                .put("ap_info", ap("00:00:00:00:00:01", 0, 0)).put("floorplan_info", floorplan())
                .put("bin_ft", 2).put("is_heatmap_location", 0).put("is_heatmap_site_survey", siteSurvey).build());
    }

    static void testFinishOfAHandleNeverOpenedSucceeds() throws Exception {
        Response r = finish(1e6);
        Check.isTrue(r.ok(), "finish of an unknown handle: " + r);
    }

    static void testAChainOfInitMapLinesFinish() throws Exception {
        double h = init();
        Response plain = compute(h, 0);
        Response corrected = compute(h, 1);
        Check.isTrue(plain.ok() && corrected.ok(), "maps: " + corrected);
        MxInt8Array map = (MxInt8Array) corrected.result("heatmap");
        Check.equal("int8", map.className(), "the map is int8");
        Check.isTrue(!map.equals(plain.result("heatmap")), "the survey's samples correct the map");
        Check.equal(1.0, ((MxDoubleArray) corrected.result("heatmap_params")).get(5), "correction asked for");

        Response lines = Requests.call("site_survey_get_rails_and_regions_line_info",
                MxStructArray.builder().put("handle", h).build());
        Check.isTrue(lines.ok(), "lines: " + lines);
        MxStructArray l = (MxStructArray) lines.result("rails_and_regions_line_info");
        Check.equal(1, l.mxGetLinearSize(), "one floor");
        Check.equal("F1", Requests.text(l.mxGetField(0, "floor_id")), "its id");

        Check.isTrue(finish(h).ok(), "finish");
        Response after = compute(h, 0);
        Check.equal("site_survey_impl03:system", after.errorIdentifier(), "a finished handle: " + after);
        Check.isTrue(finish(h).ok(), "a second finish is silent");
        double next = init();
        Check.equal(h + 1, next, "the next handle");
        Check.isTrue(finish(next).ok(), "finish");
    }

    private static Response oneShot(double binNumMax) throws Exception {
        return Requests.call("plmodel_compute_heatmap", MxStructArray.builder()
                .put("plmodel", MxDoubleArray.row(-3.3, -47, 7)).put("ap_info", ap("00:00:00:00:00:01", 0, 0))
                .put("walls", MxDoubleArray.row(5, -20, 5, 20, 10)).put("dataset", dataset()).put("bin_ft", 2)
                .put("heatmap_bin_num_max", binNumMax).put("is_heatmap_location", 0).build());
    }

    static void testOneShotMapUsesOneHandleAndLeavesNothingOpen() throws Exception {
        double h = init();
        Check.isTrue(finish(h).ok(), "finish");
        Response r = oneShot(50000);
        Check.isTrue(r.ok(), "plmodel_compute_heatmap: " + r);
        Check.equal("int8", r.result("heatmap").className(), "the map is int8");
        Check.equal(java.util.List.of("heatmap", "start_ft", "bin_ft", "plmodel_stddev_db", "time_elapsed_sec"),
                r.results().fieldNameList(), "results");
        Response failed = oneShot(0);
        Check.equal("plmodel_compute_heatmap_impl03:system", failed.errorIdentifier(), "a failed map: " + failed);
        // Handles h + 1 and h + 2 went to the two one-shot surveys, both finished.
        for (double used : new double[] {h + 1, h + 2}) {
            Check.equal("site_survey_impl03:system", compute(used, 0).errorIdentifier(), "finished " + used);
        }
        double next = init();
        Check.equal(h + 3, next, "one handle per one-shot map");
        Check.isTrue(finish(next).ok(), "finish");
    }

    static void testHeatmapInfoGivesOneInt8MapPerAp() throws Exception {
        MxStructArray aps = new MxStructArray(new int[] {3, 1}, ap("a", 0, 0).mxGetFieldNames());
        double[][] at = {{0, 0}, {30, 0}, {0, 30}};
        for (int i = 0; i < 3; i++) {
            MxStructArray one = ap("00:00:00:00:00:0" + (i + 1), at[i][0], at[i][1]);
            for (String f : one.mxGetFieldNames()) aps.mxSetField(i, f, one.get(f));
        }
        MxStructArray plmodelInfo = MxStructArray.builder().put("a", MxDoubleArray.row(-3, -40, 6))
                .put("bg", MxDoubleArray.row(-3.3, -47, 8)).put("client_tx_power_dbm_is_swept", 0).build();
        Response r = Requests.call("site_survey_plmodel_info_ap_info_compute_heatmap_info", MxStructArray.builder()
                .put("plmodel_info", plmodelInfo).put("ap_info", aps).put("floorplan_info", floorplan())
                .put("dataset", dataset()).put("bin_ft", 2).put("is_heatmap_location", 0)
                .put("is_heatmap_site_survey", 1).build());
        Check.isTrue(r.ok(), "heatmap info: " + r);
        MxStructArray info = (MxStructArray) r.result("heatmap_info");
        MxCellArray maps = (MxCellArray) info.get("heatmap");
        Check.equal(3, maps.mxGetLinearSize(), "one map per AP");
        for (int i = 0; i < 3; i++) {
            MxArray m = maps.mxGetCell(i);
            Check.equal("int8", m.className(), "map " + i + " is int8");
            Check.isTrue(!m.isEmpty(), "map " + i + " has bins");
        }
        Check.equal(8.0, ((MxDoubleArray) info.get("plmodel_stddev_db")).get(2), "the bg model's deviation");
        Check.equal(1, r.result("rails_and_regions_line_info").mxGetLinearSize(), "one floor");
    }
}
