package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/** Best-AP, readiness and location-ready images, written by the library and read back by the JVM. */
final class HeatmapImagesRequestTest {
    private HeatmapImagesRequestTest() {}

    private interface Body {
        void run(Path dir) throws Exception;
    }

    private static void inScratch(Body body) throws Exception {
        Path dir = Files.createTempDirectory("halqon-images");
        try {
            body.run(dir);
        } finally {
            try (Stream<Path> s = Files.walk(dir)) {
                for (Path p : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
            }
        }
    }

    /** An N x 1 record array: names, then one row of values per record. */
    private static MxStructArray records(String[] names, MxArray[][] rows) {
        MxStructArray s = new MxStructArray(new int[] {rows.length, 1}, names);
        for (int k = 0; k < rows.length; k++) {
            for (int f = 0; f < names.length; f++) s.mxSetField(k, names[f], rows[k][f]);
        }
        return s;
    }

    private static MxDoubleArray d(double x) {
        return MxDoubleArray.scalar(x);
    }

    /** A map of bins along x (rows = x). */
    private static MxDoubleArray alongX(double... bins) {
        return MxDoubleArray.column(bins);
    }

    private static IndexColorModel indexed(BufferedImage img) {
        Check.isTrue(img != null, "javax.imageio reads the file");
        Check.isTrue(img.getColorModel() instanceof IndexColorModel, "indexed colour: " + img.getColorModel());
        return (IndexColorModel) img.getColorModel();
    }

    private static void checkRow(int[] want, BufferedImage img) {
        Check.equal(want.length, img.getWidth(), "one column per x pixel");
        for (int x = 0; x < want.length; x++) Check.equal(want[x], img.getRaster().getSample(x, 0, 0), "index at " + x);
    }

    private static void checkNoFile(Path dir) throws Exception {
        try (Stream<Path> s = Files.list(dir)) {
            Check.equal(0L, s.count(), "no file is left");
        }
    }

    private static MxStructArray genericRequest(String filename) {
        String[] names = {"ap_tx_power_dbm", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm", "colormap_idx0"};
        MxStructArray info = records(names, new MxArray[][] {
            {d(10), MxDoubleArray.row(0, 0), d(1), alongX(-50, -50), d(10), d(200)},
            {d(13), MxDoubleArray.row(1, 0), d(1), alongX(-52), d(10), d(1)},  // +3 dB: -49 wins
        });
        double[][] colormap = new double[256][3];
        colormap[200][0] = 255;
        colormap[1][1] = 255;
        return MxStructArray.builder()
                .put("heatmap_info", info)
                .put("filename", filename)
                .put("image_size_xy_ft", MxDoubleArray.row(3, 1))
                .put("generic_image_colormap", MxDoubleArray.matrix(colormap))
                .build();
    }

    static void testBestApImage() throws Exception {
        inScratch(dir -> {
            File png = dir.resolve("best.png").toFile();
            Response r = Requests.call("heatmap_info_generate_generic_image", genericRequest(png.getPath()));
            Check.isTrue(r.ok(), "heatmap_info_generate_generic_image: " + r);
            MxInt8Array image = (MxInt8Array) r.result("generic_image_yx");
            Check.equal(1, image.rows(), "one row per y pixel");
            Check.equal(3, image.cols(), "one column per x pixel");
            Check.equal((byte) 127, image.get(0, 0), "index 200 comes back saturated");
            Check.equal((byte) 1, image.get(0, 1), "the corrected map wins");
            Check.equal((byte) 0, image.get(0, 2), "an uncovered pixel");
            Check.equal(MxDoubleArray.row(3, 1), r.result("image_size_xy_ft"), "image_size_xy_ft");
            Check.equal(MxDoubleArray.scalar(1), r.result("bin_ft"), "bin_ft");

            BufferedImage img = ImageIO.read(png);
            IndexColorModel cm = indexed(img);
            checkRow(new int[] {200, 1, 0}, img);
            Check.equal(0xFF0000, cm.getRGB(200) & 0xFFFFFF, "the caller's colour of index 200");
            Check.equal(0x00FF00, cm.getRGB(1) & 0xFFFFFF, "the caller's colour of index 1");
            Check.equal(0x000000, cm.getRGB(255) & 0xFFFFFF, "unlisted rows are black");
        });
    }

    private static MxStructArray readinessRequest(String filename) {
        String[] names = {"ap_tx_power_dbm", "ap_xyz_ft", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm"};
        MxStructArray info = records(names, new MxArray[][] {
            {d(20), MxDoubleArray.row(0, 0, 10), MxDoubleArray.row(0, 0), d(1), alongX(-60, -66, -70), d(20)},
        });
        return MxStructArray.builder()
                .put("readiness_mode", "voice")
                .put("readiness_info", info)
                .put("filename", filename)
                .put("image_size_xy_ft", MxDoubleArray.row(4, 1))
                .build();
    }

    static void testReadinessImage() throws Exception {
        inScratch(dir -> {
            File png = dir.resolve("ready.png").toFile();
            Response r = Requests.call("readiness_info_generate_readiness_image", readinessRequest(png.getPath()));
            Check.isTrue(r.ok(), "readiness_info_generate_readiness_image: " + r);
            Check.equal(MxDoubleArray.matrix(new double[][] {{204, 0, 0}, {255, 255, 0}, {0, 204, 0}}),
                    r.result("readiness_image_colormap"), "the colours come back as doubles");
            BufferedImage img = ImageIO.read(png);
            IndexColorModel cm = indexed(img);
            checkRow(new int[] {2, 1, 0, 0}, img);
            Check.equal(0xCC0000, cm.getRGB(0) & 0xFFFFFF, "not ready");
            Check.equal(0xFFFF00, cm.getRGB(1) & 0xFFFFFF, "voice-ready at the lower level");
            Check.equal(0x00CC00, cm.getRGB(2) & 0xFFFFFF, "ready");
        });
    }

    private static MxStructArray apInfo(double[][] xy) {
        String[] names = {"mac_address", "floor_id", "xyz_ft", "azimuth_rad", "elevation_rad", "tx_power_dbm", "band",
            "antenna_name"};
        MxArray[][] rows = new MxArray[xy.length][];
        for (int k = 0; k < xy.length; k++) {
            rows[k] = new MxArray[] {MxCharArray.of("00:11:22:33:44:0" + k), MxCharArray.of("floor-1"),
                MxDoubleArray.row(xy[k][0], xy[k][1], 9), d(0), d(0), d(17), d(0), MxCharArray.of("INTERNAL-OMNI-3")};
        }
        return records(names, rows);
    }

    private static MxStructArray locationRequest(String filename) {
        return MxStructArray.builder()
                .put("ap_info", apInfo(new double[][] {{150, 200}, {250, 200}, {200, 150}, {200, 250}}))
                .put("filename", filename)
                .put("image_size_yx_ft", MxDoubleArray.row(400, 400))
                .build();
    }

    static void testLocationReadyImage() throws Exception {
        inScratch(dir -> {
            File png = dir.resolve("loc.png").toFile();
            Response r = Requests.call("ap_info_generate_location_ready_region", locationRequest(png.getPath()));
            Check.isTrue(r.ok(), "ap_info_generate_location_ready_region: " + r);
            Check.equal(MxDoubleArray.matrix(new double[][] {{204, 0, 0}, {0, 204, 0}}),
                    r.result("location_ready_image_colormap"), "the colours come back as doubles");
            BufferedImage img = ImageIO.read(png);
            IndexColorModel cm = indexed(img);
            Check.equal(100, img.getWidth(), "4-ft pixels along x");
            Check.equal(100, img.getHeight(), "4-ft pixels along y");
            Check.equal(1, img.getRaster().getSample(50, 50, 0), "the spot between the four APs is ready");
            Check.equal(0, img.getRaster().getSample(0, 0, 0), "the far corner is not");
            Check.equal(0xCC0000, cm.getRGB(0) & 0xFFFFFF, "not ready");
            Check.equal(0x00CC00, cm.getRGB(1) & 0xFFFFFF, "ready");
        });
    }

    static void testBadPathsGiveTheWriteErrorsAndNoFile() throws Exception {
        inScratch(dir -> {
            String name = dir.resolve("missing").resolve("x.png").toString();
            Response r = Requests.call("heatmap_info_generate_generic_image", genericRequest(name));
            Requests.checkFailed(r, "heatmap_info_generate_generic_image06:system",
                    "Unexpected inability to imwrite image double[1,3] to char[1," + name.length() + "] = '" + name
                            + "': ");
            r = Requests.call("readiness_info_generate_readiness_image", readinessRequest(name));
            Requests.checkFailed(r, "readiness_info_generate_readiness_image06:system",
                    "Unexpected inability to imwrite image double[1,4] to ");
            r = Requests.call("ap_info_generate_location_ready_region", locationRequest(name));
            Requests.checkFailed(r, "ap_info_generate_location_ready_region05:system",
                    "Unexpected inability to imwrite image uint8[100,100] to ");
            checkNoFile(dir);
        });
    }
}
