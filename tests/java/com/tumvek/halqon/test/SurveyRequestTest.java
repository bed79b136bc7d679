package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.List;

/** The merge of a site-survey recording into dataset rows, from the host. */
final class SurveyRequestTest {
    private SurveyRequestTest() {}

    private static final String[] FIELDS = {
        "dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft", "ap_azimuth_rad", "ap_elevation_rad",
        "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm", "client_floor_id", "client_xyz_ft",
        "client_tx_power_dbm", "pair_id", "count",
    };

    /** A template of n APs on floor F1, AP k with dataset_id k. */
    private static MxStructArray template(int n) {
        MxStructArray d = new MxStructArray(new int[] {n, 1}, FIELDS);
        for (int k = 0; k < n; k++) {
            d.mxSetField(k, "dataset_id", MxDoubleArray.scalar(k + 1));
            d.mxSetField(k, "ap_mac_address", MxCharArray.of("00:00:00:00:00:0" + (k + 1)));
            d.mxSetField(k, "ap_floor_id", MxCharArray.of("F1"));
            d.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(40.0 * k, 0, 10));
            d.mxSetField(k, "ap_azimuth_rad", MxDoubleArray.scalar(0));
            d.mxSetField(k, "ap_elevation_rad", MxDoubleArray.scalar(0));
            d.mxSetField(k, "ap_antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
            d.mxSetField(k, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
            d.mxSetField(k, "ap_band", MxDoubleArray.scalar(1));
            d.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar(0));
            d.mxSetField(k, "client_floor_id", MxCharArray.of("F1"));
            d.mxSetField(k, "client_xyz_ft", MxDoubleArray.row(0, 0, 0));
            d.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(0));
            d.mxSetField(k, "pair_id", MxDoubleArray.scalar(7));
            d.mxSetField(k, "count", MxDoubleArray.scalar(1));
        }
        return d;
    }

    /**
     * Ten reading slots of two APs every 100 ms (at 30, 130, ... ms), the request period 100 ms:
     * the windows start at 80.5 ms, so slot s + 1 lies in window s. AP 1 hears slots 2 to 9, AP 2
     * slots 3 and 10 (the last, incomplete window). Status words carry quality codes: 2
     * (quality 4) everywhere, 4 (quality 1) in slot 5 of AP 1.
     */
    private static MxStructArray.Builder recording(double[] start, double[] stop) {
        double[][] rssi = new double[10][2];
        double[][] power = new double[10][2];
        double[][] time = new double[10][2];
        double[][] status = new double[10][2];
        for (int s = 0; s < 10; s++) {
            rssi[s][0] = s >= 1 && s <= 8 ? -50 - s : -128;
            rssi[s][1] = s == 2 || s == 9 ? -70 : -128;
            for (int c = 0; c < 2; c++) {
                power[s][c] = 15 + c;
                time[s][c] = 30 + 100 * s;
                status[s][c] = 2 * 256;
            }
        }
        status[4][0] = 4 * 256;
        return MxStructArray.builder()
                .put("dataset", template(2))
                .put("rssi_dbm", MxDoubleArray.matrix(rssi))
                .put("client_tx_power_dbm", MxDoubleArray.matrix(power))
                .put("time_elapsed_ms", MxDoubleArray.matrix(time))
                .put("status", MxDoubleArray.matrix(status))
                .put("status_implemented", 2)
                .put("stop_time_ms", 1000)
                .put("xyz_start_ft", MxDoubleArray.row(start))
                .put("xyz_stop_ft", MxDoubleArray.row(stop));
    }

    static void testAWalk() throws Exception {
        MxStructArray in = recording(new double[] {0, 0, 3}, new double[] {100, 50, 3})
                .put("active_request_period_ms", 100).build();
        Response r = Requests.call("dataset_merge_with_site_survey_tables", in);
        Check.isTrue(r.ok(), "walk: " + r);
        Check.equal(List.of("dataset", "time_elapsed_sec"), r.results().fieldNameList(), "output fields");
        MxStructArray d = (MxStructArray) r.result("dataset");
        Check.equal(List.of(FIELDS), d.fieldNameList(), "dataset fields");
        // AP 1: slots 2-9 without slot 5 (quality 1); AP 2: slot 3.
        double[] slots = {2, 3, 4, 6, 7, 8, 9, 3};
        Check.equal(slots.length, d.mxGetLinearSize(), "rows");
        for (int e = 0; e < slots.length; e++) {
            int ap = e < 7 ? 1 : 2;
            double s = slots[e];
            Check.equal((double) ap, ((MxDoubleArray) d.mxGetField(e, "dataset_id")).scalarValue(), "AP of " + e);
            double rssi = ap == 1 ? -50 - (s - 1) : -70;
            Check.equal(rssi, ((MxDoubleArray) d.mxGetField(e, "ap_rssi_dbm")).scalarValue(), "rssi of " + e);
            Check.equal(14.0 + ap, ((MxDoubleArray) d.mxGetField(e, "client_tx_power_dbm")).scalarValue(),
                    "power of " + e);
            Check.equal(2.0, ((MxDoubleArray) d.mxGetField(e, "count")).scalarValue(), "count of " + e);
            Check.equal(7.0, ((MxDoubleArray) d.mxGetField(e, "pair_id")).scalarValue(), "pair_id of " + e);
            // The window centre of slot s, 100 s - 69.5 ms, on the 1000-ms walk.
            MxDoubleArray xyz = (MxDoubleArray) d.mxGetField(e, "client_xyz_ft");
            double p = (100 * s - 69.5) / 1000;
            Check.isTrue(Math.abs(xyz.get(0) - 100 * p) < 1e-9 && Math.abs(xyz.get(1) - 50 * p) < 1e-9
                    && Math.abs(xyz.get(2) - 3) < 1e-9, "position of " + e + ": " + xyz);
        }
    }

    static void testAPointCalibration() throws Exception {
        double[] here = {20, 30, 3};
        MxStructArray in = recording(here, here).put("active_request_period_ms", 100).build();
        Response r = Requests.call("dataset_merge_with_site_survey_tables", in);
        Check.isTrue(r.ok(), "point calibration: " + r);
        MxStructArray d = (MxStructArray) r.result("dataset");
        Check.equal(2, d.mxGetLinearSize(), "one row per AP");
        // AP 1: the mean of -51, -52, -53, -55, -56, -57, -58 over seven samples of count 2.
        Check.equal(-382.0 / 7, ((MxDoubleArray) d.mxGetField(0, "ap_rssi_dbm")).scalarValue(), "mean");
        Check.equal(14.0, ((MxDoubleArray) d.mxGetField(0, "count")).scalarValue(), "summed counts");
        // The earliest sample's position, (1 - p) here + p here.
        MxDoubleArray xyz = (MxDoubleArray) d.mxGetField(0, "client_xyz_ft");
        for (int k = 0; k < 3; k++) Check.isTrue(Math.abs(xyz.get(k) - here[k]) < 1e-9, "position " + xyz);
        Check.equal(-70.0, ((MxDoubleArray) d.mxGetField(1, "ap_rssi_dbm")).scalarValue(), "AP 2");
    }

    static void testAFailedCheckLeavesTheDatasetEmpty() throws Exception {
        MxStructArray in = recording(new double[] {0, 0, 3}, new double[] {100, 50, 3})
                .put("active_request_period_ms", -5).build();
        Response r = Requests.call("dataset_merge_with_site_survey_tables", in);
        Requests.checkFailed(r, "dataset_merge_with_site_survey_tables_impl11:system",
                "Unexpected active_request_period_ms: expected 1x1 numeric > 0; observed double[1,1] = [-5]");
        Check.equal(List.of("dataset"), r.results().fieldNameList(), "preset output");
        Check.isTrue(Requests.isEmptyDouble(r.result("dataset")), "dataset stays []");
    }
}
