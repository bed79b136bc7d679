package com.tumvek.halqon.test;

import static com.tumvek.halqon.test.Requests.call;
import static com.tumvek.halqon.test.Requests.echo;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;

/** Host objects to values and back, through the test-only echo and probe requests. */
final class ConversionTest {
    private ConversionTest() {}

    static MxStructArray nested() {
        MxStructArray inner = MxStructArray.builder()
                .put("xyz_ft", MxDoubleArray.matrix(new double[][] {{1, 2, 3}, {4, 5, 6}}))
                .put("name", "AP-1")
                .put("tags", MxCellArray.column(MxCharArray.of("a"), MxDoubleArray.row(1, 2), MxCellArray.empty()))
                .build();
        MxStructArray arr = new MxStructArray(new int[] {2, 1}, new String[] {"id", "inner"});
        arr.mxSetField(0, "id", MxDoubleArray.scalar(1));
        arr.mxSetField(1, "id", MxDoubleArray.scalar(2));
        arr.mxSetField(1, "inner", inner);
        return MxStructArray.builder().put("list", arr).put("inner", inner).build();
    }

    static void testRoundTrips() throws Exception {
        MxCellArray nd = new MxCellArray(new int[] {1, 2, 2});
        nd.mxSetCell(3, MxCharArray.of("last"));
        MxArray[] values = {
            nested(),
            MxCellArray.row(MxDoubleArray.scalar(Double.NaN), MxCharArray.of("x"), nested()),
            MxDoubleArray.of(new int[] {2, 2}, new double[] {1, -2, 3.5, Double.POSITIVE_INFINITY},
                    new double[] {0, 1, -1e-300, Double.NaN}),
            MxInt8Array.of(new int[] {1, 3}, new byte[] {-128, 0, 127}, new byte[] {1, -1, 0}),
            MxInt8Array.row((byte) 5, (byte) -6),
            MxCharArray.of("héllo"),
            MxCharArray.fromBytes(new byte[] {-1, 65, 0, -128}),
            new MxCharArray(new int[] {2, 3}),
            MxDoubleArray.of(new int[] {2, 3, 4}, new double[24]),
            MxDoubleArray.empty(0, 2),
            MxDoubleArray.empty(1, 0),
            new MxDoubleArray(new int[] {0, 3}, true),
            MxCellArray.empty(),
            new MxCellArray(new int[] {0, 1}),
            MxStructArray.empty(),
            new MxStructArray(new int[] {0, 1}, new String[] {"a", "b"}),
            new MxStructArray(new int[] {3, 0}, new String[0]),
            MxCharArray.empty(),
            MxCharArray.of(""),
            new MxInt8Array(new int[] {0, 0}, false),
            nd,
        };
        for (MxArray v : values) Check.equal(v, echo(v), "round trip of " + v.header());
    }

    // Arrays of one shape keep their shapes apart, whatever is done to the dimensions handed out
    // or to the list a constructor was given; on both sides of the shapes arrays share.
    static void testShapesAreTheirOwn() throws Exception {
        int[][] shapes = {{0, 0}, {1, 1}, {255, 3}, {256, 3}, {255, 4}, {3, 0}, {1, 1, 2}, {7}, {2, 1, 1}};
        for (int[] shape : shapes) {
            int[] given = shape.clone();
            MxDoubleArray a = new MxDoubleArray(given, false);
            MxDoubleArray b = new MxDoubleArray(shape, false);
            int[] expected = a.mxGetDimensions();
            java.util.Arrays.fill(given, 9);
            int[] handed = a.mxGetDimensions();
            java.util.Arrays.fill(handed, 5);
            String what = java.util.Arrays.toString(shape);
            Check.equal(java.util.Arrays.toString(expected), java.util.Arrays.toString(a.mxGetDimensions()), what + " of a");
            Check.equal(java.util.Arrays.toString(expected), java.util.Arrays.toString(b.mxGetDimensions()), what + " of b");
            Check.equal(b.mxGetLinearSize(), a.mxGetLinearSize(), what + " linear size");
            MxArray back = echo(b);
            Check.equal(b, back, what + " round trip");
            int[] backDims = back.mxGetDimensions();
            java.util.Arrays.fill(backDims, 4);
            Check.equal(java.util.Arrays.toString(expected), java.util.Arrays.toString(b.mxGetDimensions()),
                    what + " after the round trip");
        }
    }

    static void testHostBytesAreSignExtended() throws Exception {
        Response r = call("test_probe",
                MxStructArray.builder().put("value", MxCharArray.fromBytes(new byte[] {-1, 65, 127, -128})).build());
        Check.equal(MxDoubleArray.row(65535, 65, 127, 65408), r.result("as_double"), "character codes");
    }

    static void testRealDoubleIgnoresImaginaryParts() throws Exception {
        MxDoubleArray claimsReal = new MxDoubleArray(new int[] {1, 2}, true) {
            @Override
            public boolean mxGetIsComplex() {
                return false;
            }
        };
        claimsReal.mxGetPr()[0] = 4;
        claimsReal.mxGetPi()[0] = 9;
        Check.equal(MxDoubleArray.row(4, 0), echo(claimsReal), "only the real part crosses");
    }

    static void testInt8ConversionRoundsAndSaturates() throws Exception {
        Response r = call("test_probe", MxStructArray.builder()
                .put("value", MxDoubleArray.row(-128.5, 130, Double.NaN, 127.6, -300, 2.5, -2.5, 0.4, -128.4))
                .build());
        Check.equal(MxInt8Array.row((byte) -128, (byte) 127, (byte) 0, (byte) 127, (byte) -128, (byte) 3, (byte) -3,
                        (byte) 0, (byte) -128),
                r.result("int8_value"), "8-bit conversion");
        r = call("test_probe", MxStructArray.builder().put("value", MxDoubleArray.complexScalar(1.5, -200)).build());
        Check.equal(MxInt8Array.of(new int[] {1, 1}, new byte[] {2}, new byte[] {-128}), r.result("int8_value"),
                "complex parts converted alike");
    }

    static void testLogicalOutputIsABridgeFailure() throws Exception {
        JniException e = Check.raises(JniException.class,
                () -> call("test_logical_output", MxStructArray.empty()));
        Check.equal("Problem converting Matlab mxOutput to Java output: m2jMxArray: m2jMxCellArray{0}: m2jMxArray: "
                        + "m2jMxStructArray(0).flag: m2jMxArray: m2jMxCellArray{0}: m2jMxArray: "
                        + "m2jMxStructArray(0).inner: m2jMxArray: Cannot convert Matlab logical",
                e.getMessage(), "message");
        Check.equal(null, e.getCause(), "no cause");
        Check.isTrue(Requests.parameter("get", "verbosity_level").ok(), "the next call works");
    }

    static void testLargeArraysCrossBothWays() throws Exception {
        int n = 100000;
        MxStructArray big = new MxStructArray(new int[] {n, 1}, new String[] {"id", "mac", "xyz_ft"});
        for (int i = 0; i < n; i++) {
            big.mxSetField(i, "id", MxDoubleArray.scalar(i));
            big.mxSetField(i, "mac", MxCharArray.of("00:11:22:33:44:" + (i % 100)));
            big.mxSetField(i, "xyz_ft", MxDoubleArray.row(i, -i, 0.5));
        }
        Check.equal(big, echo(big), "100000-element struct array");

        double[] data = new double[1000 * 1000];
        for (int i = 0; i < data.length; i++) data[i] = i * 0.25;
        MxDoubleArray m = MxDoubleArray.of(new int[] {1000, 1000}, data);
        Check.equal(m, echo(m), "1000x1000 double");
    }

    // Field names cross as host Strings a few at a time: no count of fields runs
    // out of local references (the JVM would warn), whether the struct has one
    // element or several, and the names reach the engine in order.
    static void testStructsOfManyFields() throws Exception {
        for (int[] shape : new int[][] {{10000, 1}, {70000, 1}, {150, 3}}) {
            int nf = shape[0];
            int n = shape[1];
            String[] names = new String[nf];
            for (int f = 0; f < nf; f++) names[f] = "field_" + f;
            MxStructArray s = new MxStructArray(new int[] {1, n}, names);
            for (int e = 0; e < n; e++) {
                for (int f = 0; f < nf; f += 7) s.mxSetField(e, names[f], MxDoubleArray.row(f, e));
            }
            Check.equal(s, echo(s), nf + " fields in " + n + " elements");
        }
    }

    // Elements without fields hold nothing: two billion of them cross as fast as one.
    static void testFieldlessStructOfTwoBillionElements() throws Exception {
        MxStructArray s = new MxStructArray(new int[] {65535, 32767}, new String[0]);
        Check.equal(s, echo(s), "65535x32767 struct without fields");
    }

    static void testEightThreadsAtOnce() throws Exception {
        final int threads = 8;
        final int calls = 150;
        final String[] failures = new String[threads];
        Thread[] t = new Thread[threads];
        for (int k = 0; k < threads; k++) {
            final int id = k;
            t[k] = new Thread(() -> {
                try {
                    for (int i = 0; i < calls; i++) {
                        // Of sizes that differ from call to call and thread to thread: the
                        // threads' tapes never share their bytes, whatever their lengths.
                        double[] row = new double[1 + (id * 37 + i * 11) % 300];
                        java.util.Arrays.fill(row, id * 1000 + i);
                        MxArray v = MxCellArray.row(MxDoubleArray.row(row), MxCharArray.of("thread " + id),
                                MxCharArray.of("x".repeat((id * 13 + i * 7) % 500)));
                        MxArray back = echo(v);
                        if (!v.equals(back)) throw new AssertionError("echo " + id + "/" + i + " gave " + back);
                        Response r = Requests.parameter("get", "rssi_sensitivity_cutoff_dbm");
                        if (!"-90".equals(Requests.text(r.result("parameter_value")))) {
                            throw new AssertionError("parameter read gave " + r);
                        }
                        Response bad = call("no_such_" + id, MxStructArray.empty());
                        if (!("no_such_" + id).equals(bad.errorText("function_name"))) {
                            throw new AssertionError("record of thread " + id + " names " + bad.errorText("function_name"));
                        }
                    }
                } catch (Throwable e) {
                    failures[id] = e.toString();
                }
            });
            t[k].start();
        }
        for (Thread x : t) x.join();
        for (int k = 0; k < threads; k++) Check.equal(null, failures[k], "thread " + k);
    }

    static void testResultArrayHoldsMxArrays() throws Exception {
        MxArray[] r = MatlabIf.matlabFunctionCaller("parameter_get_set",
                MxCellArray.wrap(MxStructArray.builder().put("method_str", "get").put("parameter_name", "verbosity_level").build()));
        Check.equal(MxArray[].class, r.getClass(), "element class");
    }
}
