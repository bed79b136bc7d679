package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.List;

/** The floor and AP choice for one client, from the host. */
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
    }
}
