package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/** The client error image and its legend, read back by the JVM's own image reader. */
final class ErrorImageRequestTest {
    private ErrorImageRequestTest() {}

    /** Six test points on a 100 x 200 ft floor (1 ft pixels); two of them estimated 30 ft off. */
    private static MxStructArray request(String filename, String legend) {
        double[][] truth = {{20, 20}, {60, 20}, {100, 20}, {20, 70}, {60, 70}, {100, 70}};
        double[][] estimate = {{22, 21}, {90, 20}, {101, 20}, {20, 71}, {60, 70}, {100, 40}};
        return MxStructArray.builder()
                .put("estimated_xy_ft", MxDoubleArray.matrix(estimate))
                .put("true_xy_ft", MxDoubleArray.matrix(truth))
                .put("filename", filename)
                .put("filename_legend", legend)
                .put("image_size_yx_ft", MxDoubleArray.row(100, 200))
                .put("err_thresh_m", 3)
                .build();
    }

    private static void removeAll(Path dir) throws Exception {
        try (Stream<Path> s = Files.walk(dir)) {
            for (Path p : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
        }
    }

    private static IndexColorModel palette(BufferedImage img, String what) {
        Check.isTrue(img != null, what + ": javax.imageio reads the file");
        Check.isTrue(img.getColorModel() instanceof IndexColorModel, what + ": indexed colour");
        IndexColorModel cm = (IndexColorModel) img.getColorModel();
        Check.equal(256, cm.getMapSize(), what + ": palette entries");
        return cm;
    }

    static void testErrorImageAndLegendReadBack() throws Exception {
        Path dir = Files.createTempDirectory("halqon-errimage");
        try {
            File png = dir.resolve("err.png").toFile(), legendPng = dir.resolve("legend.png").toFile();
            Response r = Requests.call("client_xy_generate_errimage", request(png.getPath(), legendPng.getPath()));
            Check.isTrue(r.ok(), "client_xy_generate_errimage: " + r);
            Check.equal(List.of("image_contour", "time_elapsed_sec"), r.results().fieldNameList(), "reply fields");

            BufferedImage img = ImageIO.read(png);
            IndexColorModel cm = palette(img, "error image");
            Check.equal(200, img.getWidth(), "one column per foot of x");
            Check.equal(100, img.getHeight(), "one row per foot of y");
            boolean white = false, coloured = false;
            for (int y = 0; y < 100; y++) {
                for (int x = 0; x < 200; x++) {
                    int v = img.getRaster().getSample(x, y, 0);
                    Check.isTrue(v >= 0 && v <= 20, "index " + v + " at " + x + "," + y);
                    white |= v == 0;
                    coloured |= v > 0;
                }
            }
            Check.isTrue(white && coloured, "white outside the test points' hull, colours inside");
            // Pixel (row 20, column 20) stands for the point (20, 20) ft: a test point, inside.
            Check.isTrue(img.getRaster().getSample(19, 19, 0) > 0, "a test point's pixel has a score");
            Check.equal(0, img.getRaster().getSample(150, 50, 0), "beyond the hull: white");

            BufferedImage legend = ImageIO.read(legendPng);
            IndexColorModel lm = palette(legend, "legend");
            Check.equal(20, legend.getWidth(), "legend width");
            Check.equal(1, legend.getHeight(), "legend height");
            for (int x = 0; x < 20; x++) Check.equal(x + 1, legend.getRaster().getSample(x, 0, 0), "legend " + x);

            int[] rgb = {0xFFFFFF, 0x1A0000, 0x330000, 0x4D0000, 0x660000, 0x800000, 0x990000, 0xB30000, 0xCC0000,
                0xE60000, 0xFF0000, 0xFF3300, 0xFF6600, 0xFF9900, 0xFFCC00, 0xFFFF00, 0xCCFFCC, 0x99FF99, 0x66FF66,
                0x33CC33, 0x009900};
            for (int k = 0; k < 256; k++) {
                int want = k < rgb.length ? rgb[k] : 0;
                Check.equal(want, cm.getRGB(k) & 0xFFFFFF, "error image colour " + k);
                Check.equal(want, lm.getRGB(k) & 0xFFFFFF, "legend colour " + k);
            }

            MxArray contour = r.results().get("image_contour");
            Check.isTrue(contour instanceof MxStructArray, "image_contour is a struct array: " + contour.className());
            MxStructArray c = (MxStructArray) contour;
            Check.equal(List.of("index0", "xy_pixel"), c.fieldNameList(), "contour fields");
            Check.isTrue(c.mxGetLinearSize() >= 2, "several regions: " + c.mxGetLinearSize());
            Check.equal(1, c.cols(), "one column of records");
        } finally {
            removeAll(dir);
        }
    }

    static void testBadLegendPathKeepsTheErrorImage() throws Exception {
        Path dir = Files.createTempDirectory("halqon-errimage");
        try {
            File png = dir.resolve("err.png").toFile();
            String legend = dir.resolve("missing").resolve("legend.png").toString();
            Response r = Requests.call("client_xy_generate_errimage", request(png.getPath(), legend));
            Requests.checkFailed(r, "client_xy_generate_errimage_impl11:system",
                    "Unexpected inability to imwrite errimage legend uint8[1,20]  with color map double[256,3] to char[1,"
                            + legend.length() + "] = '" + legend + "': ");
            Check.isTrue(png.isFile(), "the error image is written before the legend");
            Check.isTrue(Requests.isEmptyDouble(r.results().get("image_contour")), "the reply keeps its preset");
        } finally {
            removeAll(dir);
        }
    }
}
