package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/** The two accuracy-log requests, from the host, on a log directory made here. */
final class AccuracyRequestTest {
    private AccuracyRequestTest() {}

    static final String SAMPLE_LOG = String.join("\n",
            "==========================================================",
            "Tue Mar 04 10:15:30 PST 2008,TP#1,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
            "Tue Mar 04 10:15:32 PST 2008,1,00:1a:2b:3c:4d:5e,1,40,20,1,42.5,21,2.7,90,1,ls-east",
            "Tue Mar 04 10:15:40 PST 2008,TP#2,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
            "Tue Mar 04 10:15:42 PST 2008,2,00:1a:2b:3c:4d:5e,1,40,20,1,47,18,7.3,80,2,ls-east",
            "Tue Mar 04 10:15:50 PST 2008,TP#3,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
            "Tue Mar 04 10:15:52 PST 2008,3,00:1a:2b:3c:4d:5e,1,40,20,1,40.6,20.8,1.0,95,1,ls-east",
            "==========================================================",
            "Tue Mar 04 10:19:58 PST 2008,TP#4,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
            "Tue Mar 04 10:20:00 PST 2008,4,00:1a:2b:3c:4d:5e,1,40,20,2,41,20,1.0,50,3,ls-east",
            "Tue Mar 04 10:20:28 PST 2008,TP#5,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server",
            "Tue Mar 04 10:20:30 PST 2008,5,00:1a:2b:3c:4d:5e,1,40,20,1,40,23,3.0,85,2,ls-east",
            "==========================================================", "");

    private static void removeTree(Path dir) throws Exception {
        try (Stream<Path> s = Files.walk(dir)) {
            s.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
        }
    }

    static void testParseAccuracyLogWithErrorImage() throws Exception {
        Path dir = Files.createTempDirectory("halqon-acc");
        try {
            Files.createDirectories(dir.resolve("logs"));
            Files.createDirectories(dir.resolve("images"));
            Files.writeString(dir.resolve("logs/rf-0001.log"), SAMPLE_LOG, StandardCharsets.US_ASCII);
            BufferedImage floor = new BufferedImage(1000, 500, BufferedImage.TYPE_INT_RGB);
            for (int y = 0; y < 500; y++) for (int x = 0; x < 1000; x++) floor.setRGB(x, y, 0xffffff);
            ImageIO.write(floor, "png", dir.resolve("floor.png").toFile());

            Response r = Requests.call("parse_accuracy_log", MxStructArray.builder()
                    .put("log_dir", dir.toString())
                    .put("threshold_distance_m", 3)
                    .put("flr_imagename", dir.resolve("floor.png").toString())
                    .put("flr_width_length", MxDoubleArray.row(100, 50))
                    .put("get_err_img", 1)
                    .build());
            Check.isTrue(r.ok(), "parse_accuracy_log: " + r);
            double share = ((MxDoubleArray) r.result("accuracy_percentage")).scalarValue();
            Check.isTrue(Math.abs(share - 40) < 1e-9, "accuracy at 3 m: " + share);
            Check.equal(5, ((MxDoubleArray) r.result("AX")).mxGetDimensions()[0], "five samples");
            Check.equal("00:1a:2b:3c:4d:5e",
                    ((MxCharArray) ((MxCellArray) r.result("alys_MSE90MAC")).mxGetCell(0)).getString(), "MAC");
            Check.equal(0, ((MxCellArray) r.result("status")).mxGetDimensions()[0], "no problem");

            BufferedImage img = ImageIO.read(dir.resolve("images/Acc-00-1a-2b-3c-4d-5e.png").toFile());
            Check.isTrue(img != null, "the error image reads back");
            Check.equal(401, img.getWidth(), "window width");
            Check.equal(401, img.getHeight(), "window height");
            Check.equal(0x5c4033, img.getRGB(100, 150) & 0xffffff, "the cross marks the actual position");
        } finally {
            removeTree(dir);
        }
    }

    static void testParseAccuracyLogFilenameReportsMissingFiles() throws Exception {
        Path dir = Files.createTempDirectory("halqon-acc");
        try {
            String twelve = SAMPLE_LOG.replaceAll(",(ls-east|Server)\n", "\n");
            Files.writeString(dir.resolve("a.log"), twelve, StandardCharsets.US_ASCII);
            Response r = Requests.call("parse_accuracy_log_filename", MxStructArray.builder()
                    .put("log_filenames", MxCellArray.column(MxCharArray.of(dir.resolve("none.log").toString()),
                            MxCharArray.of(dir.resolve("a.log").toString())))
                    .put("threshold_distance_m", 1)
                    .build());
            Check.isTrue(r.ok(), "parse_accuracy_log_filename: " + r);
            double share = ((MxDoubleArray) r.result("accuracy_percentage")).scalarValue();
            Check.isTrue(Math.abs(share - 20) < 1e-9, "accuracy at 1 m: " + share);
            Check.equal(4.0, ((MxDoubleArray) r.result("num_pts")).scalarValue(), "status at most 2");
            MxCellArray status = (MxCellArray) r.result("status");
            Check.equal("parse_accuracy_log_impl04:system", ((MxCharArray) status.mxGetCell(0)).getString(), "id");
            Check.equal("File not found: " + dir.resolve("none.log"), ((MxCharArray) status.mxGetCell(1)).getString(),
                    "message");

            r = Requests.call("parse_accuracy_log_filename", MxStructArray.builder()
                    .put("log_filenames", MxCellArray.column(MxCharArray.of(dir.resolve("none.log").toString())))
                    .put("threshold_distance_m", 1)
                    .build());
            Check.equal("parse_accuracy_log_impl05:system", r.errorIdentifier(), "no file left: " + r);
        } finally {
            removeTree(dir);
        }
    }
}
