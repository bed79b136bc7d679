package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/** The site-survey correction of a heat map, from the host. */
final class RadioRequestTest {
    private RadioRequestTest() {}

    /** A flat 10x10 map of -70 dBm on 2-ft bins, the AP in its middle. */
    private static MxStructArray.Builder request(double[][] survey) {
        double[][] map = new double[10][10];
        for (double[] row : map) java.util.Arrays.fill(row, -70);
        return MxStructArray.builder()
                .put("heatmap", MxDoubleArray.matrix(map))
                .put("start_ft", MxDoubleArray.row(0, 0))
                .put("bin_ft", 2)
                .put("heatmap_tx_power_dbm", 20)
                .put("ap_xyz_ft", MxDoubleArray.row(10, 10, 10))
                .put("client_xyz_txp_rssi_count_prop", MxDoubleArray.matrix(survey));
    }

    static void testCorrectionInsideTheSurveyedArea() throws Exception {
        // Clients at 15 dBm heard at -60 dBm where -70 dBm was predicted: +15 dB.
        double[][] survey = {
            {4, 4, 3, 15, -60, 2, 1}, {16, 4, 3, 15, -60, 2, 1}, {16, 16, 3, 15, -60, 2, 1},
            {4, 16, 3, 15, -60, 2, 1}, {10, 10, 3, 15, -60, 2, 1},
        };
        Response r = Requests.call("heatmap_apply_site_survey", request(survey).build());
        Check.isTrue(r.ok(), "heatmap_apply_site_survey: " + r);
        MxDoubleArray map = (MxDoubleArray) r.result("heatmap");
        Check.equal("double", map.className(), "the corrected map stays double");
        Check.equal(-55.0, map.get(4, 4), "a bin inside the hull gains 15 dB");
        MxDoubleArray params = (MxDoubleArray) r.result("heatmap_params");
        Check.equal(10, params.mxGetLinearSize(), "heatmap_params has 10 entries");
        Check.equal(1.0, params.get(5), "entry 6: correction asked for");
        Check.equal(5.0, params.get(6), "entry 7: table rows");
        Check.equal(5.0, params.get(8), "entry 9: usable measurements");
        Check.equal(0.0, params.get(9), "entry 10: the AP lies inside the hull");
    }

    static void testTooFewUsableMeasurementsLeaveTheMap() throws Exception {
        double[][] survey = {{4, 4, 3, 15, -60, 2, 1}, {16, 4, 3, 15, -60, 2, 1}, {16, 16, 3, 15, -60, 1, 1}};
        Response r = Requests.call("heatmap_apply_site_survey", request(survey).build());
        Check.isTrue(r.ok(), "few measurements: " + r);
        Check.equal(-70.0, ((MxDoubleArray) r.result("heatmap")).get(4, 4), "unchanged");
        Check.equal(2.0, ((MxDoubleArray) r.result("heatmap_params")).get(8), "two usable rows");
    }

    /** With the checks off a table of too few columns is a runtime error, never a read past it. */
    static void testNarrowTablesWithChecksOff() throws Exception {
        Check.isTrue(Requests.parameter("set", "input_checking_enable", "0").ok(), "checks off");
        try {
            double[] fives = new double[10];
            java.util.Arrays.fill(fives, 5);
            MxDoubleArray[] tables = {MxDoubleArray.of(new int[] {5, 2}, fives), MxDoubleArray.empty(2, 0)};
            for (MxDoubleArray table : tables) {
                MxStructArray in = request(new double[0][7]).build();
                in.set("client_xyz_txp_rssi_count_prop", table);
                Response r = Requests.call("heatmap_apply_site_survey", in);
                Check.equal("runtime_index01:system", r.errorIdentifier(), table.rows() + "x" + table.cols() + ": " + r);
            }
        } finally {
            Check.isTrue(Requests.parameter("set", "input_checking_enable", "1").ok(), "checks back on");
        }
    }

    static void testNonFinitePowerIsRefused() throws Exception {
        double[][] survey = {
            {4, 4, 3, 15, -60, 2, 1}, {16, 4, 3, 15, -60, 2, 1}, {16, 16, 3, 15, -60, 2, 1},
            {4, 16, 3, 15, -60, 2, 1},
        };
        for (double p : new double[] {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY}) {
            MxStructArray in = request(survey).build();
            in.set("heatmap_tx_power_dbm", MxDoubleArray.scalar(p));
            Response r = Requests.call("heatmap_apply_site_survey", in);
            Requests.checkFailed(r, "heatmap_apply_site_survey12:system",
                    "Unexpected heatmap_tx_power_dbm: expected a finite 1x1 numeric; observed ");
        }
    }

    static void testShapeErrors() throws Exception {
        MxStructArray in = request(new double[0][7]).build();
        in.set("start_ft", MxDoubleArray.row(0, 0, 0));
        Response r = Requests.call("heatmap_apply_site_survey", in);
        Check.equal("heatmap_apply_site_survey04:system", r.errorIdentifier(), "start_ft 1x3: " + r);
        Check.equal("Unexpected start_ft: expected 1x2 numeric; observed double[1,3]", r.errorMessage(), "message");
    }
}
