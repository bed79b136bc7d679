package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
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

/** Heat images written by the library and read back by the JVM's own image reader. */
final class ImageRequestTest {
    private ImageRequestTest() {}

    /** 3 x bins by 2 y bins of RSSI. */
    private static MxStructArray request(String filename) {
        return MxStructArray.builder()
                .put("heatmap", MxDoubleArray.matrix(new double[][] {{-85, -60}, {-70, -50}, {-40, -86}}))
                .put("filename", filename)
                .put("type", 0)
                .put("range", MxDoubleArray.empty())
                .build();
    }

    private static void removeAll(Path dir) throws Exception {
        try (Stream<Path> s = Files.walk(dir)) {
            for (Path p : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(p);
        }
    }

    static void testHeatImageIsAnIndexedPng() throws Exception {
        Path dir = Files.createTempDirectory("halqon-heatimage");
        try {
            File png = dir.resolve("heat.png").toFile();
            Response r = Requests.call("heatmap_generate_heatimage", request(png.getPath()));
            Check.isTrue(r.ok(), "heatmap_generate_heatimage: " + r);
            Check.equal(List.of("time_elapsed_sec"), r.results().fieldNameList(), "the reply holds the time alone");

            BufferedImage img = ImageIO.read(png);
            Check.isTrue(img != null, "javax.imageio reads the file");
            Check.isTrue(img.getColorModel() instanceof IndexColorModel, "indexed colour: " + img.getColorModel());
            IndexColorModel cm = (IndexColorModel) img.getColorModel();
            Check.equal(256, cm.getMapSize(), "palette entries");
            Check.equal(3, img.getWidth(), "one column per x bin");
            Check.equal(2, img.getHeight(), "one row per y bin");
            int[][] want = {{6, 21, 51}, {31, 41, 0}};
            for (int y = 0; y < 2; y++) {
                for (int x = 0; x < 3; x++) {
                    Check.equal(want[y][x], img.getRaster().getSample(x, y, 0), "index at row " + y + ", column " + x);
                }
            }
            Check.equal(0xFFFFFF, cm.getRGB(0) & 0xFFFFFF, "index 0 is white");
            Check.equal(0x1E2071, cm.getRGB(6) & 0xFFFFFF, "index 6 (-85 dBm)");
            Check.equal(0x800000, cm.getRGB(56) & 0xFFFFFF, "index 56 is dark red");
            Check.equal(0x000000, cm.getRGB(57) & 0xFFFFFF, "the padding is black");
        } finally {
            removeAll(dir);
        }
    }

    static void testBadExtensionFailsAndWritesNothing() throws Exception {
        Path dir = Files.createTempDirectory("halqon-heatimage");
        try {
            String name = dir.resolve("heat.bmp").toString();
            Response r = Requests.call("heatmap_generate_heatimage", request(name));
            Requests.checkFailed(r, "heatmap_generate_heatimage_impl03:system",
                    "Unexpected inability to imwrite heatimage uint8[2,3] with color map double[256,3] to " + name
                            + ": unsupported image file extension '.bmp': expected .png, .gif, .tif or .tiff");
            try (Stream<Path> s = Files.list(dir)) {
                Check.equal(0L, s.count(), "no file is left");
            }
        } finally {
            removeAll(dir);
        }
    }
}
