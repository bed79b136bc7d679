package com.tumvek.halqon.test;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;

/** Host objects that break the array classes' rules fail with a message naming the path. */
final class BadHostObjectTest {
    private BadHostObjectTest() {}

    private static final String INPUT = "Cannot convert Java MxArray input to Matlab mxArray: ";
    // The path to field `value` of the echo request's input.
    private static final String VALUE =
            "j2mMxArray: j2mMxCellArray{0}: j2mMxArray: j2mMxStructArray(0).value: ";

    private static JniException failEcho(MxArray value) {
        MxArray input = MxCellArray.wrap(MxStructArray.builder().put("value", value).build());
        return Check.raises(JniException.class, () -> MatlabIf.matlabFunctionCaller("test_echo", input));
    }

    private static void check(MxArray value, String expected) throws Exception {
        JniException e = failEcho(value);
        Check.equal(INPUT + VALUE + expected, e.getMessage(), "message");
        Check.equal(null, e.getCause(), "no cause");
    }

    private static MxDoubleArray doubleWithData(double[] pr) {
        return new MxDoubleArray(new int[] {2, 2}, false) {
            @Override
            public double[] mxGetPr() {
                return pr;
            }
        };
    }

    static void testNullsAndShortDataArrays() throws Exception {
        MxCellArray nullCell = new MxCellArray(new int[] {1, 3}) {
            @Override
            public MxArray mxGetCell(int i) {
                return i == 1 ? null : super.mxGetCell(i);
            }
        };
        check(nullCell, "j2mMxArray: j2mMxCellArray{1}: j2mMxArray: null MxArray");

        MxStructArray nullField = new MxStructArray(new int[] {1, 2}, new String[] {"a", "b"}) {
            @Override
            public MxArray mxGetField(int i, String name) {
                return i == 1 && name.equals("b") ? null : super.mxGetField(i, name);
            }
        };
        check(nullField, "j2mMxArray: j2mMxStructArray(1).b: j2mMxArray: null MxArray");

        check(doubleWithData(null), "j2mMxArray: j2mMxDoubleArray: mxGetPr() returned null");
        check(doubleWithData(new double[3]), "j2mMxArray: j2mMxDoubleArray: mxGetPr() holds 3 entries, 4 needed");

        MxDoubleArray shortImag = new MxDoubleArray(new int[] {1, 2}, true) {
            @Override
            public double[] mxGetPi() {
                return new double[1];
            }
        };
        check(shortImag, "j2mMxArray: j2mMxDoubleArray: mxGetPi() holds 1 entries, 2 needed");

        MxCharArray charNotBytes = new MxCharArray(new int[] {1, 2}) {
            @Override
            public Object mxGetData() {
                return "ab";
            }
        };
        check(charNotBytes, "j2mMxArray: j2mMxCharArray: mxGetData() did not return a byte array");

        MxInt8Array int8Short = new MxInt8Array(new int[] {1, 4}, true) {
            @Override
            public Object mxGetImagData() {
                return new byte[2];
            }
        };
        check(int8Short, "j2mMxArray: j2mMxInt8Array: mxGetImagData() holds 2 entries, 4 needed");

        MxStructArray nullNames = new MxStructArray(new int[] {1, 1}, new String[] {"a"}) {
            @Override
            public String[] mxGetFieldNames() {
                return null;
            }
        };
        check(nullNames, "j2mMxArray: j2mMxStructArray: mxGetFieldNames() failed");

        JniException e = Check.raises(JniException.class, () -> MatlabIf.matlabFunctionCaller("test_echo", null));
        Check.equal(INPUT + "j2mMxArray: null MxArray", e.getMessage(), "null input");
    }

    static void testSizesThatDisagree() throws Exception {
        MxDoubleArray linear = new MxDoubleArray(new int[] {2, 2}, false) {
            @Override
            public int mxGetLinearSize() {
                return 5;
            }
        };
        check(linear, "j2mMxArray: mxGetLinearSize() gives 5, but the dimensions [2,2] hold 4 elements");

        check(withDims(new int[] {-1, 2}), "j2mMxArray: negative dimension -1");
        check(withDims(new int[] {1, 1, 1, 1, 1, 1, 1, 1, 2}), "j2mMxArray: 9 dimensions; at most 8 are supported");
        check(withDims(null), "j2mMxArray: mxGetDimensions() failed");
        // The product of huge dimensions is not the linear size.
        check(withDims(new int[] {65536, 65536}),
                "j2mMxArray: mxGetLinearSize() gives 0, but the dimensions [65536,65536] hold more than 2147483647 elements");
    }

    // Host objects that claim far more elements than they hold. The claim
    // begins once the base constructor, which sizes the data by it, is done.
    private static final int[] CLAIM = {20000, 20000};
    private static final int[] CONTAINER_CLAIM = {4000, 4000};

    private static MxDoubleArray overClaimingDouble() {
        return new MxDoubleArray(new int[] {1, 1}, false) {
            private boolean built = true;

            @Override
            public int[] mxGetDimensions() {
                return built ? CLAIM.clone() : super.mxGetDimensions();
            }

            @Override
            public int mxGetLinearSize() {
                return built ? CLAIM[0] * CLAIM[1] : super.mxGetLinearSize();
            }
        };
    }

    private static MxInt8Array overClaimingInt8() {
        return new MxInt8Array(new int[] {1, 1}, true) {
            private boolean built = true;

            @Override
            public int[] mxGetDimensions() {
                return built ? CLAIM.clone() : super.mxGetDimensions();
            }

            @Override
            public int mxGetLinearSize() {
                return built ? CLAIM[0] * CLAIM[1] : super.mxGetLinearSize();
            }
        };
    }

    private static MxCharArray overClaimingChar() {
        return new MxCharArray(new int[] {1, 1}) {
            private boolean built = true;

            @Override
            public int[] mxGetDimensions() {
                return built ? CLAIM.clone() : super.mxGetDimensions();
            }

            @Override
            public int mxGetLinearSize() {
                return built ? CLAIM[0] * CLAIM[1] : super.mxGetLinearSize();
            }
        };
    }

    private static MxCellArray overClaimingCell() {
        return new MxCellArray(new int[] {1, 1}) {
            private boolean built = true;

            @Override
            public int[] mxGetDimensions() {
                return built ? CONTAINER_CLAIM.clone() : super.mxGetDimensions();
            }

            @Override
            public int mxGetLinearSize() {
                return built ? CONTAINER_CLAIM[0] * CONTAINER_CLAIM[1] : super.mxGetLinearSize();
            }
        };
    }

    private static MxStructArray overClaimingStruct() {
        return new MxStructArray(new int[] {1, 1}, new String[] {"a"}) {
            private boolean built = true;

            @Override
            public int[] mxGetDimensions() {
                return built ? CONTAINER_CLAIM.clone() : super.mxGetDimensions();
            }

            @Override
            public int mxGetLinearSize() {
                return built ? CONTAINER_CLAIM[0] * CONTAINER_CLAIM[1] : super.mxGetLinearSize();
            }
        };
    }

    // The process's peak resident memory so far, in bytes.
    private static long peakMemory() throws Exception {
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Path.of("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) return 1024 * Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new AssertionError("no VmHWM in /proc/self/status");
    }

    // Each claims 400 MB to 3.2 GB; the conversion fails at the data it lacks
    // before it allocates any of that.
    static void testOverClaimingArraysFailBeforeAllocating() throws Exception {
        Object[][] cases = {
            {overClaimingDouble(), "j2mMxArray: j2mMxDoubleArray: mxGetPr() holds 1 entries, 400000000 needed"},
            {overClaimingInt8(), "j2mMxArray: j2mMxInt8Array: mxGetData() holds 1 entries, 400000000 needed"},
            {overClaimingChar(), "j2mMxArray: j2mMxCharArray: mxGetData() holds 1 entries, 400000000 needed"},
            {overClaimingCell(), "j2mMxArray: j2mMxCellArray{1}: mxGetCell() failed"},
            {overClaimingStruct(), "j2mMxArray: j2mMxStructArray(1).a: mxGetField() failed"},
        };
        for (Object[] c : cases) {
            MxArray value = (MxArray) c[0];
            long before = peakMemory();
            JniException e = failEcho(value);
            long grown = peakMemory() - before;
            Check.equal(INPUT + VALUE + c[1], e.getMessage(), "message for " + value.className());
            Check.isTrue(grown < 64L << 20, value.className() + " raised the peak memory by " + (grown >> 20) + " MB");
        }
    }

    private static MxCellArray withDims(int[] dims) {
        return new MxCellArray(new int[] {0, 0}) {
            @Override
            public int[] mxGetDimensions() {
                return dims;
            }
        };
    }

    static void testFieldNamesTheEngineCannotHold() throws Exception {
        for (String[] names : new String[][] {{"a", "a"}, {""}, {"1st"}, {"has space"}}) {
            MxStructArray s = new MxStructArray(new int[] {1, 1}, new String[0]) {
                @Override
                public String[] mxGetFieldNames() {
                    return names;
                }
            };
            check(s, "j2mMxArray: j2mMxStructArray: mxCreateStructArray() failed for " + names.length + " fields");
        }
    }

    static void testUnrecognizedKind() throws Exception {
        MxArray odd = new MxArray(new int[] {1, 1}) {
            @Override
            public String className() {
                return "odd";
            }

            @Override
            protected void appendTo(StringBuilder sb, String indent) {
                sb.append("odd");
            }
        };
        check(odd, "j2mMxArray: unrecognized type");
    }

    static void testHostExceptionBecomesTheCause() throws Exception {
        MxStructArray throwing = new MxStructArray(new int[] {1, 1}, new String[] {"x"}) {
            @Override
            public MxArray mxGetField(int i, String name) {
                throw new IllegalStateException("boom");
            }
        };
        JniException e = failEcho(throwing);
        Check.equal(INPUT + VALUE + "j2mMxArray: j2mMxStructArray(0).x: mxGetField() failed", e.getMessage(), "message");
        Check.isTrue(e.getCause() instanceof IllegalStateException, "cause is the host's exception: " + e.getCause());
        Check.equal("boom", e.getCause().getMessage(), "cause message");
        Check.isTrue(Requests.parameter("get", "verbosity_level").ok(), "the next call works");
    }

    // A host method that calls back into the library gets an exception, not a deadlock.
    static void testCallsFromInsideACallAreRefused() throws Exception {
        MxCellArray reentrant = new MxCellArray(new int[] {1, 1}) {
            @Override
            public MxArray mxGetCell(int i) {
                try {
                    Requests.parameter("get", "verbosity_level");
                } catch (JniException e) {
                    throw new IllegalStateException(e);
                }
                return super.mxGetCell(i);
            }
        };
        JniException e = failEcho(reentrant);
        Check.equal(INPUT + VALUE + "j2mMxArray: j2mMxCellArray{0}: mxGetCell() failed", e.getMessage(), "message");
        Check.contains(String.valueOf(e.getCause().getCause()), "called again from inside a call", "cause");
        Check.isTrue(Requests.parameter("get", "verbosity_level").ok(), "the next call works");
    }

    static void testDeepNestingIsRefused() throws Exception {
        MxArray v = MxDoubleArray.scalar(1);
        for (int k = 0; k < 200; k++) v = MxCellArray.wrap(v);
        JniException e = failEcho(v);
        Check.contains(e.getMessage(), "j2mMxArray: nested deeper than 100 levels", "message");
    }

    // Messages are never cut: a failure deep inside a value names the whole path.
    static void testLongMessagesAreKeptWhole() throws Exception {
        String name = "a_rather_long_field_name_for_the_message_";
        MxArray v = new MxCellArray(new int[] {1, 1}) {
            @Override
            public MxArray mxGetCell(int i) {
                return null;
            }
        };
        StringBuilder path = new StringBuilder();
        for (int k = 0; k < 40; k++) {
            v = MxStructArray.builder().put(name + k, v).build();
            path.insert(0, "j2mMxArray: j2mMxStructArray(0)." + name + k + ": ");
        }
        path.append("j2mMxArray: j2mMxCellArray{0}: j2mMxArray: null MxArray");
        JniException e = failEcho(v);
        Check.isTrue(e.getMessage().length() > 3000, "length " + e.getMessage().length());
        Check.equal(INPUT + VALUE + path, e.getMessage(), "message");
    }
}
