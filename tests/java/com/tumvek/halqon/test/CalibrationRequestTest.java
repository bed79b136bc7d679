package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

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

    private static final String[] DATASET_FIELDS = {"dataset_id", "ap_mac_address", "ap_floor_id", "ap_xyz_ft",
        "ap_azimuth_rad", "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band", "ap_rssi_dbm",
        "client_floor_id", "client_xyz_ft", "client_tx_power_dbm", "pair_id", "count"};

    /**
     * n band-bg samples of the AP at the origin, from client positions first, first + 1, ... along a walk on
     * floor F1; sample i has dataset_id i % 3 + 1.
     */
    private static MxStructArray dataset(int n, int first) {
        MxStructArray d = new MxStructArray(new int[] {n, 1}, DATASET_FIELDS);
        for (int i = 0; i < n; i++) {
            int k = first + i;
            double x = 5 + 1.5 * k, y = 4 + 2 * (k % 7);
            d.mxSetField(i, "dataset_id", MxDoubleArray.scalar(k % 3 + 1));
            d.mxSetField(i, "ap_mac_address", MxCharArray.of("00:00:00:00:00:01"));
            d.mxSetField(i, "ap_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "ap_xyz_ft", MxDoubleArray.row(0, 0, 10));
            d.mxSetField(i, "ap_azimuth_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_elevation_rad", MxDoubleArray.scalar(0));
            d.mxSetField(i, "ap_antenna_name", MxCharArray.of("CEILING-MOUNT-2G4"));
            d.mxSetField(i, "ap_tx_power_dbm", MxDoubleArray.scalar(20));
            d.mxSetField(i, "ap_band", MxDoubleArray.scalar(1));
            d.mxSetField(i, "ap_rssi_dbm", MxDoubleArray.scalar(Math.round(-35 - 28 * Math.log10(Math.hypot(x, y))
                    + (k * 7 % 5) - 2)));
            d.mxSetField(i, "client_floor_id", MxCharArray.of("F1"));
            d.mxSetField(i, "client_xyz_ft", MxDoubleArray.row(x, y, 3));
            d.mxSetField(i, "client_tx_power_dbm", MxDoubleArray.scalar(16));
            d.mxSetField(i, "pair_id", MxDoubleArray.scalar(0));
            d.mxSetField(i, "count", MxDoubleArray.scalar(1));
        }
        return d;
    }

    private static Response update(double handle, MxStructArray dataset, String filename, int isDelete)
            throws Exception {
        return Requests.call("calmodel_update", MxStructArray.builder().put("handle", handle).put("dataset", dataset)
                .put("filename", filename).put("is_delete", isDelete).build());
    }

    private static double[] row(Response r, String name) {
        MxDoubleArray v = (MxDoubleArray) r.result(name);
        return new double[] {v.get(0), v.get(1)};
    }

    static void testUpdatesWriteTheProgressImage() throws Exception {
        Path dir = Files.createTempDirectory("halqon-calimage");
        try {
            Response r = init(30);
            Check.isTrue(r.ok(), "calmodel_init: " + r);
            double h = ((MxDoubleArray) r.result("handle")).scalarValue();
            File png = dir.resolve("progress.png").toFile();

            Response add = update(h, dataset(20, 0), png.getPath(), 0);
            Check.isTrue(add.ok(), "add: " + add);
            Check.equal(List.of("plmodel_a", "plmodel_bg", "err_a", "err_bg", "relative_progress_a_bg",
                    "measurements_a_bg_num", "locations_a_bg_num", "time_elapsed_sec"),
                    add.results().fieldNameList(), "update results");
            Check.isTrue(Arrays.equals(new double[] {0, 20}, row(add, "measurements_a_bg_num")), "measurements");
            Check.equal(MxDoubleArray.row(-3.3, -47, 7), add.result("plmodel_a"), "band a keeps its default");
            Check.equal(MxDoubleArray.row(Double.POSITIVE_INFINITY, Double.POSITIVE_INFINITY), add.result("err_a"),
                    "band a has no confidence");
            Check.isTrue(Double.isFinite(row(add, "err_bg")[0]), "band bg is fitted: " + add);

            BufferedImage img = ImageIO.read(png);
            Check.isTrue(img != null, "javax.imageio reads the file");
            Check.isTrue(img.getColorModel() instanceof IndexColorModel, "indexed colour: " + img.getColorModel());
            IndexColorModel cm = (IndexColorModel) img.getColorModel();
            Check.equal(256, cm.getMapSize(), "palette entries");
            Check.equal(0x000000, cm.getRGB(255) & 0xFFFFFF, "the padding is black");
            Check.isTrue(img.getWidth() > img.getHeight(), "60 ft along x, 40 ft along y: " + img.getWidth() + "x"
                    + img.getHeight());
            Set<Integer> indices = new TreeSet<>();
            for (int y = 0; y < img.getHeight(); y++) {
                for (int x = 0; x < img.getWidth(); x++) indices.add(img.getRaster().getSample(x, y, 0));
            }
            Check.isTrue(indices.size() > 2 && indices.stream().allMatch(v -> v <= 8), "palette indices " + indices);

            // Delete the first sample by its position, then every sample of id 2 (7 of the 19 left).
            Response byPosition = update(h, dataset(1, 0), png.getPath(), 1);
            Check.isTrue(byPosition.ok(), "delete by position: " + byPosition);
            Check.isTrue(Arrays.equals(new double[] {0, 19}, row(byPosition, "measurements_a_bg_num")),
                    "one measurement left the survey");
            Response byId = update(h, dataset(1, 1), "", 2);
            Check.isTrue(byId.ok(), "delete by id: " + byId);
            Check.isTrue(Arrays.equals(new double[] {0, 12}, row(byId, "locations_a_bg_num")), "locations");

            // The search: too few samples to search either band, so the fits stand, with and without walls.
            Response c = Requests.call("calmodel_compute_plmodel", MxStructArray.builder().put("handle", h).build());
            Check.isTrue(c.ok(), "compute: " + c);
            Check.equal(List.of("plmodel_extended_with_wall_info", "plmodel_extended_without_wall_info",
                    "use_wall_for_location_is_recommended", "time_elapsed_sec"), c.results().fieldNameList(),
                    "compute results");
            for (String run : List.of("plmodel_extended_with_wall_info", "plmodel_extended_without_wall_info")) {
                MxStructArray e = (MxStructArray) c.result(run);
                Check.equal(List.of("plmodel_info", "stats", "client_xy_info", "metric"), e.fieldNameList(), run);
                Check.equal(MxDoubleArray.row(-3.3, -47, 7), ((MxStructArray) e.get("plmodel_info")).get("a"),
                        run + ": band a keeps its default");
                Check.isTrue(Arrays.equals(new int[] {5, 10}, e.get("stats").mxGetDimensions()), run + " stats");
                Check.equal(List.of("abg", "a", "bg"), ((MxStructArray) e.get("client_xy_info")).fieldNameList(),
                        run + " client_xy_info");
            }
            double with = ((MxDoubleArray) ((MxStructArray) c.result("plmodel_extended_with_wall_info"))
                    .get("metric")).scalarValue();
            double without = ((MxDoubleArray) ((MxStructArray) c.result("plmodel_extended_without_wall_info"))
                    .get("metric")).scalarValue();
            Check.equal(with < without ? 1.0 : 0.0,
                    ((MxDoubleArray) c.result("use_wall_for_location_is_recommended")).scalarValue(),
                    "the wall is recommended only when strictly better");

            Response bad = update(h, dataset(1, 1), "", 3);
            Check.equal("calmodel_update_impl06:system", bad.errorIdentifier(), "is_delete 3: " + bad);
            Check.isTrue(finish(h).ok(), "finish");
        } finally {
            try (Stream<Path> s = Files.walk(dir)) {
                for (Path p : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
            }
        }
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
                .put("dataset", dataset(0, 0)).put("filename", "").put("is_delete", 0).build());
        Check.isTrue(u.ok(), "an empty update: " + u);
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
        MxStructArray d = dataset(6, 0);
        for (int i = 0; i < 6; i++) {
            d.mxSetField(i, "dataset_id", MxDoubleArray.scalar(1));
            d.mxSetField(i, "client_xyz_ft", MxDoubleArray.row(i % 3, 5, 3));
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
