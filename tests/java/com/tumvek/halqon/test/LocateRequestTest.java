package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.List;

/** The location of one client, from the host: the answers without a grid, the sweep, snapping and the image. */
final class LocateRequestTest {
    private LocateRequestTest() {}

    private static final String[] FIELDS = {
        "start_ft", "bin_ft", "heatmap", "plmodel_stddev_db", "heatmap_tx_power_dbm", "ap_rssi_dbm",
        "client_tx_power_dbm", "client_tx_power_dbm_is_swept",
    };

    /** One AP per entry: start x and y, bin, map, RSSI; all at 15 dBm, sigma 4, the same swept flag. */
    private static MxStructArray info(double swept, Object[]... aps) {
        MxStructArray s = new MxStructArray(new int[] {aps.length, 1}, FIELDS);
        for (int k = 0; k < aps.length; k++) {
            Object[] a = aps[k];
            s.mxSetField(k, "start_ft", MxDoubleArray.row((double) a[0], (double) a[1]));
            s.mxSetField(k, "bin_ft", MxDoubleArray.scalar((double) a[2]));
            s.mxSetField(k, "heatmap", (MxArray) a[3]);
            s.mxSetField(k, "plmodel_stddev_db", MxDoubleArray.scalar(4));
            s.mxSetField(k, "heatmap_tx_power_dbm", MxDoubleArray.scalar(15));
            s.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar((double) a[4]));
            s.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(15));
            s.mxSetField(k, "client_tx_power_dbm_is_swept", MxDoubleArray.scalar(swept));
        }
        return s;
    }

    private static Response locate(MxStructArray info, MxDoubleArray rect, MxArray rails) throws Exception {
        MxStructArray.Builder b = MxStructArray.builder()
                .put("location_info", info)
                .put("search_rectangle_ft", rect)
                .put("min_power_dbm", -85);
        if (rails != null) b.put("rails_and_regions_line_info", rails);
        return Requests.call("lcs_node_locate", b.build());
    }

    private static double scalar(Response r, String field) {
        return ((MxDoubleArray) r.result(field)).get(0);
    }

    private static List<Double> pair(Response r, String field) {
        MxDoubleArray v = (MxDoubleArray) r.result(field);
        Check.equal(List.of(1, 2), List.of(v.rows(), v.cols()), field + " is 1x2");
        return List.of(v.get(0), v.get(1));
    }

    private static final double NAN = Double.NaN;

    static void testAnswersWithoutAGrid() throws Exception {
        MxDoubleArray none = MxDoubleArray.empty(0, 0);
        MxDoubleArray rect = MxDoubleArray.row(0, 0, 8, 8);
        Response r = locate(info(0, new Object[] {3.0, 5.0, 4.0, none, -70.0}, new Object[] {7.0, 9.0, 2.0, none, -50.0}),
                rect, null);
        Check.isTrue(r.ok(), "no maps: " + r);
        Check.equal(List.of(7.0, 9.0), pair(r, "xy_ft"), "the strongest AP's start");
        Check.equal(300.0, scalar(r, "err_ft"), "err_ft");
        Check.equal(List.of(7.0, 9.0), pair(r, "start_ft"), "start_ft");
        Check.equal(List.of(7.0, 9.0), pair(r, "xy_minvar_ft"), "xy_minvar_ft");
        Check.equal(2.0, scalar(r, "bin_ft"), "the smallest bin");
        Check.isTrue(r.result("heatimage_location").mxGetLinearSize() == 0, "no image");

        r = locate(info(0, new Object[] {3.0, 5.0, 4.0, none, NAN}, new Object[] {7.0, 9.0, 2.0, none, NAN}),
                MxDoubleArray.row(4, 0, 4, 400), null);
        Check.equal(List.of(3.0, 5.0), pair(r, "xy_ft"), "every RSSI NaN: the first AP");
        Check.equal(300.0, scalar(r, "err_ft"), "no maps comes before the zero width");

        MxDoubleArray flat = MxDoubleArray.matrix(new double[20][400]);
        double[][] cases = {{10, 0, 10, 400, 200}, {10, 0, 10, 100, 150}};
        for (double[] c : cases) {
            r = locate(info(0, new Object[] {0.0, 0.0, 1.0, flat, -60.0}), MxDoubleArray.row(c[0], c[1], c[2], c[3]),
                    null);
            Check.isTrue(r.ok(), "zero width: " + r);
            Check.equal(List.of(10.0, (c[1] + c[3]) / 2), pair(r, "xy_ft"), "the centre");
            Check.equal(c[4], scalar(r, "err_ft"), "err_ft");
            Check.isTrue(r.result("heatimage_location").mxGetLinearSize() == 0, "no image");
        }
    }

    /** A 6 x 1 int8 map on 2-ft bins, strongest in its middle two bins. */
    private static MxInt8Array ridge() {
        return MxInt8Array.of(new int[] {6, 1}, new byte[] {-80, -70, -60, -60, -70, -80}, null);
    }

    static void testImageSnapAndSweep() throws Exception {
        MxDoubleArray rect = MxDoubleArray.row(0, 0, 12, 2);
        Response plain = locate(info(0, new Object[] {0.0, 0.0, 2.0, ridge(), -60.0}), rect, null);
        Check.isTrue(plain.ok(), "locate: " + plain);
        MxInt8Array img = (MxInt8Array) plain.result("heatimage_location");
        Check.equal(List.of(6, 1), List.of(img.rows(), img.cols()), "one value per bin");
        Check.equal(0, (int) img.get(2), "0 at a maximum");
        Check.equal(0, (int) img.get(3), "0 at the other maximum");
        for (int i = 0; i < 6; i++) Check.isTrue(img.get(i) >= 0 && img.get(i) <= 20, "within 0..20");
        List<Double> xy = pair(plain, "xy_ft");
        Check.isTrue(Math.abs(xy.get(0) - 6) < 1e-12 && xy.get(1) == 1.0, "between the maxima: " + xy);
        Check.equal(List.of(0.0, 0.0), pair(plain, "start_ft"), "start_ft");

        // Snap points empty: the mean itself.
        MxStructArray rails = MxStructArray.builder()
                .put("start_idx", MxDoubleArray.row(1.5, 1.5))
                .put("bin_ft", 2)
                .put("lineidx_count_xyidx", MxDoubleArray.empty(0, 4))
                .build();
        Response snapped = locate(info(0, new Object[] {0.0, 0.0, 2.0, ridge(), -60.0}), rect, rails);
        Check.isTrue(snapped.ok(), "empty snap list: " + snapped);
        Check.equal(pair(snapped, "xy_minvar_ft"), pair(snapped, "xy_ft"), "unsnapped");

        // Swept: the four default offsets move a one-sided estimate.
        MxInt8Array slope = MxInt8Array.of(new int[] {6, 1}, new byte[] {-50, -54, -58, -62, -66, -70}, null);
        Response unswept = locate(info(0, new Object[] {0.0, 0.0, 2.0, slope, -57.0}), rect, null);
        Response swept = locate(info(1, new Object[] {0.0, 0.0, 2.0, slope, -57.0}), rect, null);
        Check.isTrue(swept.ok(), "swept: " + swept);
        Check.isTrue(!pair(unswept, "xy_ft").equals(pair(swept, "xy_ft")), "the sweep changes the estimate");
    }
}
