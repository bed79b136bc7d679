package com.tumvek.halqon.probe;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxArray;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxInt8Array;
import com.tumvek.halqon.mxarray.MxStructArray;

/** Loaded with the host layer by the start-up test's own class loader. */
public final class StartupProbe {
    private StartupProbe() {}

    /** How many times the library's initialisers have run. */
    public static double initializeCount() throws JniException {
        Response r = MatlabIf.call("test_probe", MxStructArray.builder().put("value", 1).build());
        if (!r.ok()) throw new IllegalStateException(r.toString());
        return ((MxDoubleArray) r.result("initialize_count")).scalarValue();
    }

    /** Whether a value of every kind comes back from the echo request as it went. */
    public static boolean echoesUnchanged() throws JniException {
        MxStructArray inner = MxStructArray.builder()
                .put("xyz", MxDoubleArray.of(new int[] {2, 2}, new double[] {1, -0.0, Double.NaN, 4}, new double[4]))
                .put("name", "AP-1")
                .put("tags", MxCellArray.column(MxCharArray.of("a"), MxCellArray.empty(),
                        MxInt8Array.of(new int[] {1, 2}, new byte[] {-1, 2}, null)))
                .build();
        MxArray value = MxCellArray.row(inner, MxDoubleArray.of(new int[] {1, 2000}, new double[2000]));
        Response r = MatlabIf.call("test_echo", MxStructArray.builder().put("value", value).build());
        return r.ok() && value.equals(((MxStructArray) r.result("in")).get("value"));
    }
}
