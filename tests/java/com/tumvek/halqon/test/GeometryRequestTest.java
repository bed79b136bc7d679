package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;
import java.util.List;

/** The geometry requests from the host: polygons, buffered polylines, contours. */
final class GeometryRequestTest {
    private GeometryRequestTest() {}

    private static MxDoubleArray doubles(Response r, String field) {
        return (MxDoubleArray) r.result(field);
    }

    static void testPolygonValidateClosesAndOrientsClockwise() throws Exception {
        // Counterclockwise, open square.
        MxDoubleArray ccw = MxDoubleArray.matrix(new double[][] {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
        Response r = Requests.call("polygon_validate", MxStructArray.builder().put("polygon_xy_ft", ccw).build());
        Check.isTrue(r.ok(), "polygon_validate: " + r);
        Check.equal(List.of("polygon_xy_ft", "is_valid_polygon", "time_elapsed_sec"), r.results().fieldNameList(),
                "results");
        MxDoubleArray p = doubles(r, "polygon_xy_ft");
        Check.equal(5, p.mxGetDimensions()[0], "closed: 5 rows");
        Check.equal(p.get(0, 0), p.get(4, 0), "last row repeats the first (x)");
        Check.equal(p.get(0, 1), p.get(4, 1), "last row repeats the first (y)");
        double area2 = 0;
        for (int i = 0; i < 4; i++) area2 += p.get(i, 0) * p.get(i + 1, 1) - p.get(i + 1, 0) * p.get(i, 1);
        Check.isTrue(area2 < 0, "clockwise after validation, signed area " + area2 / 2);
        Check.equal(1.0, doubles(r, "is_valid_polygon").scalarValue(), "a square is valid");

        MxDoubleArray bowTie = MxDoubleArray.matrix(new double[][] {{0, 0}, {4, 4}, {4, 0}, {0, 4}});
        r = Requests.call("polygon_validate", MxStructArray.builder().put("polygon_xy_ft", bowTie).build());
        Check.isTrue(r.ok(), "an invalid polygon is a result, not an error: " + r);
        Check.equal(0.0, doubles(r, "is_valid_polygon").scalarValue(), "a bow tie is not valid");
    }

    static void testBufferPolylineCoversTheSegment() throws Exception {
        Response r = Requests.call("buffer_polyline", MxStructArray.builder()
                .put("xy", MxDoubleArray.matrix(new double[][] {{0, 0}, {10, 0}}))
                .put("width", 1)
                .build());
        Check.isTrue(r.ok(), "buffer_polyline: " + r);
        MxDoubleArray b = doubles(r, "xy_buffer");
        int n = b.mxGetDimensions()[0];
        Check.isTrue(n >= 3 && b.mxGetDimensions()[1] == 2, "an Nx2 outline, N = " + n);
        for (int i = 0; i < n; i++) {
            Check.isTrue(Math.abs(b.get(i, 1)) <= 1 + 1e-9, "within the band's width: y = " + b.get(i, 1));
            Check.isTrue(b.get(i, 0) >= -1 - 1e-9 && b.get(i, 0) <= 11 + 1e-9, "within the caps: x = " + b.get(i, 0));
        }

        r = Requests.call("buffer_polyline", MxStructArray.builder()
                .put("xy", MxDoubleArray.matrix(new double[][] {{0, 0}, {Double.NaN, Double.NaN}, {10, 0}}))
                .put("width", 1)
                .build());
        Check.equal("buffer_polyline05:system", r.errorIdentifier(), "a NaN row is refused: " + r);
    }

    static void testImageExtractContourOutlinesABlock() throws Exception {
        double[][] image = new double[6][6];
        for (int i = 2; i < 4; i++) for (int j = 2; j < 4; j++) image[i][j] = 1;
        Response r = Requests.call("image_extract_contour",
                MxStructArray.builder().put("image", MxDoubleArray.matrix(image)).build());
        Check.isTrue(r.ok(), "image_extract_contour: " + r);
        MxStructArray contours = (MxStructArray) r.result("image_contour");
        Check.equal(List.of("index0", "xy_pixel"), contours.fieldNameList(), "contour fields");
        int n = contours.mxGetLinearSize();
        Check.equal(2, n, "the frame and the block");
        double[] areas = new double[n];
        double[] index = new double[n];
        for (int k = 0; k < n; k++) {
            MxDoubleArray xy = (MxDoubleArray) contours.mxGetField(k, "xy_pixel");
            int m = xy.mxGetDimensions()[0];
            double a2 = 0;
            for (int i = 0; i < m; i++) {
                int j = (i + 1) % m;
                a2 += xy.get(i, 0) * xy.get(j, 1) - xy.get(j, 0) * xy.get(i, 1);
            }
            areas[k] = Math.abs(a2) / 2;
            index[k] = ((MxDoubleArray) contours.mxGetField(k, "index0")).scalarValue();
        }
        Check.isTrue(areas[0] <= areas[1], "ascending area: " + areas[0] + ", " + areas[1]);
        Check.equal(1.0, index[0], "the block encloses index 1");
        Check.equal(0.0, index[1], "the frame encloses index 0");
        // The outline runs between pixel centres and is simplified to within a pixel.
        Check.isTrue(areas[0] > 0 && areas[0] <= 4, "the block's outline lies within its 2x2 pixels: " + areas[0]);
        Check.equal(36.0, areas[1], "the frame is the whole image");
    }
}
