package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The floor and AP choice for one client, from the host: the choice's cases, its parameters and checks. */
final class LocationRequestTest {
    private LocationRequestTest() {}

    private static final String[] FIELDS = {
        "ap_floor_id", "ap_xyz_ft", "start_ft", "heatmap_size", "bin_ft", "ap_rssi_dbm", "client_tx_power_dbm",
        "pair_id",
    };

    /** One AP per row: floor, RSSI, map start x and y, map rows and columns (1-ft bins). */
    private static MxStructArray aps(Object[][] rows) {
        MxStructArray s = new MxStructArray(new int[] {rows.length, 1}, FIELDS);
        for (int k = 0; k < rows.length; k++) {
            Object[] r = rows[k];
            s.mxSetField(k, "ap_floor_id", MxCharArray.of((String) r[0]));
            s.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(k, 0, 10));
            s.mxSetField(k, "start_ft", MxDoubleArray.row((double) r[2], (double) r[3]));
            s.mxSetField(k, "heatmap_size", MxDoubleArray.row((double) r[4], (double) r[5]));
            s.mxSetField(k, "bin_ft", MxDoubleArray.scalar(1));
            s.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar((double) r[1]));
            s.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(15));
            s.mxSetField(k, "pair_id", MxDoubleArray.scalar(k));
        }
        return s;
    }

    private static Response prepare(MxStructArray info) throws Exception {
        return Requests.call("node_locate_prepare", MxStructArray.builder().put("location_prep_info", info).build());
    }

    private static MxDoubleArray doubles(Response r, String field) {
        return (MxDoubleArray) r.result(field);
    }

    static void testStrongestFirstAndTheSharedRectangle() throws Exception {
        Response r = prepare(aps(new Object[][] {
            {"2", -70.0, 0.0, 0.0, 20.0, 20.0}, {"2", -50.0, 4.0, 2.0, 20.0, 20.0}, {"2", -60.0, 0.0, 6.0, 10.0, 20.0},
            {"10", -80.0, 0.0, 0.0, 20.0, 20.0},
        }));
        Check.isTrue(r.ok(), "node_locate_prepare: " + r);
        Check.equal(List.of("chosen_floor_id", "pruned_idx0", "search_rectangle_ft", "time_elapsed_sec"),
                r.results().fieldNameList(), "results");
        Check.equal("2", Requests.text(r.result("chosen_floor_id")), "the floor with the higher score");
        MxDoubleArray pruned = doubles(r, "pruned_idx0");
        Check.equal(List.of(3, 1), List.of(pruned.rows(), pruned.cols()), "a column");
        Check.equal(List.of(1.0, 2.0, 0.0), List.of(pruned.get(0), pruned.get(1), pruned.get(2)), "RSSI order");
        MxDoubleArray rect = doubles(r, "search_rectangle_ft");
        Check.equal(List.of(4.0, 6.0, 10.0, 20.0), List.of(rect.get(0), rect.get(1), rect.get(2), rect.get(3)),
                "the intersection of the three maps");
    }

    static void testWithoutMapsAndWithoutMembers() throws Exception {
        Response r = prepare(aps(new Object[][] {{"a", -70.0, 1.0, 2.0, 0.0, 0.0}, {"b", -60.0, 3.0, 4.0, 0.0, 0.0}}));
        Check.isTrue(r.ok(), "no maps: " + r);
        Check.equal("b", Requests.text(r.result("chosen_floor_id")), "the strongest AP's floor");
        Check.equal(MxDoubleArray.scalar(1), r.result("pruned_idx0"), "its position, 1x1");
        Check.equal(MxDoubleArray.row(3, 4, 3, 4), r.result("search_rectangle_ft"), "[x y x y]");

        r = prepare(aps(new Object[][] {{"a", -70.0, 0.0, 0.0, 5.0, 0.0}}));
        Check.isTrue(r.ok(), "a flat map: " + r);
        MxDoubleArray pruned = doubles(r, "pruned_idx0");
        Check.equal(List.of(0, 1), List.of(pruned.rows(), pruned.cols()), "no member: 0x1");
        double inf = Double.POSITIVE_INFINITY;
        Check.equal(MxDoubleArray.row(-inf, -inf, inf, inf), r.result("search_rectangle_ft"), "unbounded");
    }

    /** One AP: floor, RSSI, position x, pair_id, map start x and y, map rows and columns. */
    private static MxStructArray list(double[][] rows, String... floors) {
        MxStructArray s = new MxStructArray(new int[] {rows.length, 1}, FIELDS);
        for (int k = 0; k < rows.length; k++) {
            double[] r = rows[k];
            s.mxSetField(k, "ap_floor_id", MxCharArray.of(floors[k]));
            s.mxSetField(k, "ap_xyz_ft", MxDoubleArray.row(r[1], 0, 10));
            s.mxSetField(k, "start_ft", MxDoubleArray.row(r[3], r[4]));
            s.mxSetField(k, "heatmap_size", MxDoubleArray.row(r[5], r[6]));
            s.mxSetField(k, "bin_ft", MxDoubleArray.scalar(1));
            s.mxSetField(k, "ap_rssi_dbm", MxDoubleArray.scalar(r[0]));
            s.mxSetField(k, "client_tx_power_dbm", MxDoubleArray.scalar(15));
            s.mxSetField(k, "pair_id", MxDoubleArray.scalar(r[2]));
        }
        return s;
    }

    private static String[] floors(int n, String floor) {
        String[] f = new String[n];
        Arrays.fill(f, floor);
        return f;
    }

    /** rssi at position x, its own pair_id, on a 10x10 map at the origin. */
    private static double[] at(double rssi, double x, double pair) {
        return new double[] {rssi, x, pair, 0, 0, 10, 10};
    }

    private static List<Double> pruned(Response r) {
        MxDoubleArray p = doubles(r, "pruned_idx0");
        Check.equal(1, p.cols(), "pruned_idx0 is a column");
        ArrayList<Double> out = new ArrayList<>();
        for (int i = 0; i < p.rows(); i++) out.add(p.get(i));
        return out;
    }

    static void testEdgeCases() throws Exception {
        double nan = Double.NaN;
        Object[][] cases = {
            {"one floor whose score is NaN", list(new double[][] {at(nan, 0, 1), at(nan, 1, 2)}, "only", "only"),
                "only", List.of(0.0, 1.0)},
            {"tie: 1 before 10 before 2",
                list(new double[][] {at(-60, 0, 1), at(-60, 1, 2), at(-60, 2, 3)}, "2", "10", "1"), "1", List.of(2.0)},
            {"tie: A before a", list(new double[][] {at(-60, 0, 1), at(-60, 1, 2)}, "a", "A"), "A", List.of(1.0)},
            {"six APs, the two weakest dropped",
                list(new double[][] {at(-50, 0, 1), at(-60, 1, 2), at(-70, 2, 3), at(-80, 3, 4), at(-85, 4, 5),
                    at(-88, 5, 6)}, floors(6, "1")),
                "1", List.of(0.0, 1.0, 2.0, 3.0)},
            {"a pair at -50 and -95", list(new double[][] {at(-95, 0, 7), at(-50, 1, 7)}, "1", "1"), "1",
                List.of(1.0, 0.0)},
            {"unheard APs on two floors",
                list(new double[][] {at(-60, 0, 1), at(nan, 1, 2), at(-55, 2, 3), at(-58, 3, 4), at(nan, 4, 5)},
                    "A", "A", "B", "B", "B"),
                "B", List.of(2.0, 3.0, 4.0)},
            {"touching and apart", list(new double[][] {
                    {-50, 0, 1, 0, 0, 10, 10}, {-51, 1, 2, 10, 0, 10, 10}, {-52, 2, 3, 30, 30, 5, 5},
                    {-53, 3, 4, 5, 2, 10, 10}}, floors(4, "1")),
                "1", List.of(0.0, 3.0)},
            {"a flat map never joins", list(new double[][] {{-50, 0, 1, 0, 0, 4, 0}, at(-60, 1, 2)}, "1", "1"), "1",
                List.of(1.0)},
        };
        for (Object[] c : cases) {
            Response r = prepare((MxStructArray) c[1]);
            Check.isTrue(r.ok(), c[0] + ": " + r);
            Check.equal(c[2], Requests.text(r.result("chosen_floor_id")), c[0] + ": floor");
            Check.equal(c[3], pruned(r), c[0] + ": pruned_idx0");
        }
        Response r = prepare(list(new double[][] {
            {-50, 0, 1, 0, 0, 10, 10}, {-51, 1, 2, 10, 0, 10, 10}, {-53, 3, 4, 5, 2, 10, 10}}, floors(3, "1")));
        Check.equal(MxDoubleArray.row(5, 2, 10, 10), r.result("search_rectangle_ft"), "the rectangle left");
    }

    static void testGroupRulesFollowTheParameters() throws Exception {
        double[][] leaders = {at(-80, 1, 1), at(-81, 1, 2), at(-82, 2, 3), at(-83, 3, 4), at(-84, 4, 5)};
        try {
            Check.isTrue(Requests.parameter("set", "rssi_loc_list_len_min", "1").ok(), "set rssi_loc_list_len_min");
            Check.equal(List.of(0.0, 2.0, 3.0), pruned(prepare(list(leaders, floors(5, "1")))),
                    "leaders at P, P, Q, R, S");
            Check.isTrue(Requests.parameter("set", "rssi_loc_list_len_min", "0").ok(), "set rssi_loc_list_len_min");
            double[][] onePlace = {at(-80, 1, 1), at(-81, 1, 2), at(-82, 1, 3)};
            Check.equal(List.of(0.0), pruned(prepare(list(onePlace, floors(3, "1")))), "one place, none by count");
        } finally {
            Requests.parameter("set", "rssi_loc_list_len_min", "4");
        }
    }

    static void testChecks() throws Exception {
        Response r = prepare(new MxStructArray(new int[] {1, 2}, FIELDS));
        Requests.checkFailed(r, "node_locate_prepare_impl02:system",
                "Unexpected location_prep_info: expected non-empty Nx1 struct array with fields ap_floor_id, "
                        + "ap_xyz_ft, start_ft, heatmap_size, bin_ft, ap_rssi_dbm, client_tx_power_dbm, pair_id; "
                        + "observed struct[1,2] with fields");
        for (String f : r.results().mxGetFieldNames()) {
            Check.isTrue(Requests.isEmptyDouble(r.results().get(f)), f + " keeps its empty preset");
        }

        MxStructArray info = aps(new Object[][] {{"a", -70.0, 0.0, 0.0, 5.0, 5.0}});
        info.mxSetField(0, "ap_rssi_dbm", MxInt8Array.row((byte) 1));
        r = prepare(info);
        Check.equal("node_locate_prepare_impl10:system", r.errorIdentifier(), "int8 RSSI of 1: " + r);
        Check.equal("Unexpected RSSI value; expected -128 <= numeric <= 0; observed int8[1,1] = [1]", r.errorMessage(),
                "message");

        Object[][] fields = {
            {"ap_floor_id", MxCharArray.of(""), "04"}, {"ap_xyz_ft", MxDoubleArray.row(1, 2), "13"},
            {"start_ft", MxDoubleArray.scalar(0), "05"}, {"heatmap_size", MxDoubleArray.row(1, 2, 3), "06"},
            {"bin_ft", MxDoubleArray.empty(), "07"}, {"ap_rssi_dbm", MxCharArray.of("x"), "08"},
            {"ap_rssi_dbm", MxDoubleArray.scalar(-129), "10"}, {"client_tx_power_dbm", MxDoubleArray.row(1, 2), "09"},
            {"client_tx_power_dbm", MxDoubleArray.scalar(31), "11"},
            {"client_tx_power_dbm", MxDoubleArray.scalar(Double.NaN), "11"},
            {"pair_id", MxCharArray.of("p"), "12"},
        };
        for (Object[] f : fields) {
            MxStructArray bad = aps(new Object[][] {{"a", -70.0, 0.0, 0.0, 5.0, 5.0}, {"a", -60.0, 0.0, 0.0, 5.0, 5.0}});
            bad.mxSetField(1, (String) f[0], (MxArray) f[1]);
            r = prepare(bad);
            Check.equal("node_locate_prepare_impl" + f[2] + ":system", r.errorIdentifier(), f[0] + ": " + r);
        }
    }
}
