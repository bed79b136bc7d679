package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.List;

/**
 * The calibration model store and the progress counts from the host. The tests share one JVM,
 * so handles are read relative to the one each test opens, and every model opened is finished.
 */
final class CalibrationRequestTest {
    private CalibrationRequestTest() {}

    private static MxStructArray floorplan() {
        return MxStructArray.builder().put("floor_id", "F1").put("wall", MxDoubleArray.row(0, 10, 0, 0, 1)).build();
    }

    private static MxStructArray ap() {
        return MxStructArray.builder().put("mac_address", "00:00:00:00:00:01").put("floor_id", "F1")
                .put("xyz_ft", MxDoubleArray.row(30, 20, 10)).put("azimuth_rad", 0).put("elevation_rad", 0)
                .put("tx_power_dbm", 20).put("band", 1).put("antenna_name", "CEILING-MOUNT-2G4").build();
    }

    private static Response init(double accuracyFt) throws Exception {
        return Requests.call("calmodel_init", MxStructArray.builder().put("floorplan_info", floorplan())
                .put("activeFloorId", "F1").put("ap_info", ap()).put("image_size_ft", MxDoubleArray.row(40, 60))
                .put("accuracy_ft", accuracyFt).build());
    }

    private static Response finish(double handle) throws Exception {
        return Requests.call("calmodel_finish", MxStructArray.builder().put("handle", handle).build());
    }

    static void testFinishOfAnUnknownHandleReturnsOnlyTheTime() throws Exception {
        for (int k = 0; k < 2; k++) {
            Response r = finish(1e6);
            Check.isTrue(r.ok(), "finish of an unknown handle: " + r);
            Check.equal(List.of("time_elapsed_sec"), r.results().fieldNameList(), "output fields");
        }
    }

    static void testInitUpdateFinish() throws Exception {
        Response r = init(30);
        Check.isTrue(r.ok(), "calmodel_init: " + r);
        Check.equal(List.of("handle", "wall_is_too_many_heavy_walls", "time_elapsed_sec"),
                r.results().fieldNameList(), "init results");
        double h = ((MxDoubleArray) r.result("handle")).scalarValue();
        Check.equal(0.0, ((MxDoubleArray) r.result("wall_is_too_many_heavy_walls")).scalarValue(), "few walls");

        Response u = Requests.call("calmodel_update", MxStructArray.builder().put("handle", h)
                .put("dataset", MxDoubleArray.empty()).put("filename", "progress.png").put("is_delete", 0).build());
        Check.equal("request_table02:system", u.errorIdentifier(), "update still to come: " + u);
        Response c = Requests.call("calmodel_compute_plmodel", MxStructArray.builder().put("handle", h + 100).build());
        Check.equal("calmodel_impl03:system", c.errorIdentifier(), "an unknown handle: " + c);
        Response bad = Requests.call("calmodel_finish", MxStructArray.builder().put("handle", "1").build());
        Check.equal("calmodel_impl02:system", bad.errorIdentifier(), "a text handle: " + bad);

        Check.isTrue(finish(h).ok(), "finish");
        Check.equal("calmodel_impl03:system",
                Requests.call("calmodel_compute_plmodel", MxStructArray.builder().put("handle", h).build())
                        .errorIdentifier(), "a finished handle");
        Response failed = init(5000);
        Check.equal("calmodel_init_impl05:system", failed.errorIdentifier(), "accuracy out of range: " + failed);
        Response next = init(30);
        Check.isTrue(next.ok(), "init: " + next);
        Check.equal(h + 2, ((MxDoubleArray) next.result("handle")).scalarValue(), "the failed init used a number");
        Check.isTrue(finish(h + 2).ok(), "finish");
    }

    static void testProgressOfADataset() throws Exception {
        String[] names = {"dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft", "ap_azimuth_rad",
            "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm", "client_floor_id",
            "client_xyz_ft", "client_tx_power_dbm", "pair_id", "count"};
        MxStructArray d = new MxStructArray(new int[] {6, 1}, names);
        for (int i = 0; i < 6; i++) {
            d.mxSetField(i, "dataset_id", MxDoubleArray.scalar(1));
            d.mxSetField(i, "ap_mac_address", MxCharArray.of("00:00:00:00:00:01"));
            d.mxSetField(i, "ap_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "ap_xyz_ft", MxDoubleArray.row(0, 0, 10));
            d.mxSetField(i, "ap_azimuth_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_elevation_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
            d.mxSetField(i, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
            d.mxSetField(i, "ap_band", MxDoubleArray.scalar(1));
            d.mxSetField(i, "ap_rssi_dbm", MxDoubleArray.scalar(-50));
            d.mxSetField(i, "client_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "client_xyz_ft", MxDoubleArray.row(i % 3, 5, 3));
            d.mxSetField(i, "client_tx_power_dbm", MxDoubleArray.scalar(16));
            d.mxSetField(i, "pair_id", MxDoubleArray.scalar(0));
            d.mxSetField(i, "count", MxDoubleArray.scalar(1));
        }
        Response r = Requests.call("calmodel_get_progress", MxStructArray.builder().put("dataset", d).build());
        Check.isTrue(r.ok(), "calmodel_get_progress: " + r);
        Check.equal(List.of("relative_progress_a_bg", "measurements_a_bg_num", "locations_a_bg_num",
                "time_elapsed_sec"), r.results().fieldNameList(), "results");
        Check.equal(MxDoubleArray.row(0, 6), r.result("measurements_a_bg_num"), "measurements");
        Check.equal(MxDoubleArray.row(0, 3), r.result("locations_a_bg_num"), "locations");
        Check.equal(MxDoubleArray.row(0, 6.0 / 150), r.result("relative_progress_a_bg"), "progress");
    }
}
