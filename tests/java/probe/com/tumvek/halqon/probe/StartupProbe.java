package com.tumvek.halqon.probe;

import com.tumvek.halqon.JniException;
import com.tumvek.halqon.MatlabIf;
import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxDoubleArray;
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
}
