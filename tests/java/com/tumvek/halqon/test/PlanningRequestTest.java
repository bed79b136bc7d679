package com.tumvek.halqon.test;

import com.tumvek.halqon.Response;
import com.tumvek.halqon.mxarray.MxCellArray;
import com.tumvek.halqon.mxarray.MxCharArray;
import com.tumvek.halqon.mxarray.MxDoubleArray;
import com.tumvek.halqon.mxarray.MxStructArray;

/** AP planning from the host: per-plan-type counts and the combined layout. */
final class PlanningRequestTest {
    private PlanningRequestTest() {}

    /** An L-shaped floor 100 x 100 ft whose notch is x > 60, y > 60. */
    private static final double[][] L_FLOOR = {{0, 0}, {0, 100}, {60, 100}, {60, 60}, {100, 60}, {100, 0}};

    /** One band-bg radio at 20 dBm; the request's fields, the optional accuracy left out. */
    private static MxStructArray.Builder request(double numApOnly, String... planTypes) {
        MxStructArray radio = MxStructArray.builder()
                .put("band", 1)
                .put("tx_power_dbm", 20)
                .put("antenna_name", "INTERNAL-OMNI-2G4")
                .put("mac_data_rate_mbps", "6")
                .build();
        MxCharArray[] plans = new MxCharArray[planTypes.length];
        for (int k = 0; k < plans.length; k++) plans[k] = MxCharArray.of(planTypes[k]);
        return MxStructArray.builder()
                .put("ap_planning_info", radio)
                .put("perimeter_xy_ft", MxDoubleArray.matrix(L_FLOOR))
                .put("plan_type", MxCellArray.column(plans))
                .put("coverage_safety_margin", "safe")
                .put("voice_safety_margin", "safe")
                .put("demand_num_users_per_ap", 10)
                .put("demand_num_users_per_floor", 25)
                .put("override_area_per_ap_ft2", 1200)
                .put("plmodel_info", MxStructArray.builder()
                        .put("a", MxDoubleArray.row(-3.3, -47, 7))
                        .put("bg", MxDoubleArray.row(-3.3, -40, 7))
                        .put("client_tx_power_dbm_is_swept", 0)
                        .build())
                .put("is_get_num_ap_only", numApOnly);
    }

    private static Response plan(MxStructArray.Builder b) throws Exception {
        Response r = Requests.call("plan_info_get_ap_plan", b.build());
        Check.isTrue(r.ok(), "plan_info_get_ap_plan: " + r);
        return r;
    }

    static void testCoverageAndLocationFullAndCountOnly() throws Exception {
        Response full = plan(request(0, "coverage", "location"));
        Response quick = plan(request(1, "coverage", "location"));
        MxDoubleArray counts = (MxDoubleArray) full.result("num_ap_per_plan_type");
        Check.equal(2, counts.rows(), "one count per plan type");
        Check.equal(1, counts.cols(), "a column");
        Check.isTrue(counts.get(0) >= 1 && counts.get(1) >= 4, "counts " + counts);
        Check.equal(counts, quick.result("num_ap_per_plan_type"), "the counts do not depend on is_get_num_ap_only");

        MxDoubleArray xy = (MxDoubleArray) full.result("ap_xy_ft");
        MxDoubleArray flags = (MxDoubleArray) full.result("is_monitor_mode");
        Check.equal(2, xy.cols(), "ap_xy_ft has two columns");
        Check.isTrue(xy.rows() >= 4, "the combined plan has at least the location count: " + xy.rows());
        Check.equal(xy.rows(), flags.rows(), "one flag per AP");
        boolean moved = false;
        for (int i = 0; i < xy.rows(); i++) {
            Check.equal(0.0, flags.get(i), "no monitor-mode AP in mode 1");
            double x = xy.get(i, 0), y = xy.get(i, 1);
            Check.isTrue(x >= 0 && x <= 100 && y >= 0 && y <= 100 && !(x > 60.01 && y > 60.01), "AP on the floor: " + x + ", " + y);
            moved |= x != 0 || y != 0;
        }
        Check.isTrue(moved, "the full plan gives positions");

        MxDoubleArray zeros = (MxDoubleArray) quick.result("ap_xy_ft");
        MxDoubleArray quickFlags = (MxDoubleArray) quick.result("is_monitor_mode");
        Check.equal(xy.rows(), zeros.rows(), "count-only keeps the AP count");
        Check.equal(2, zeros.cols(), "count-only rows are Mx2");
        for (double v : zeros.mxGetPr()) Check.equal(0.0, v, "count-only positions are zeros");
        for (double v : quickFlags.mxGetPr()) Check.equal(0.0, v, "count-only flags are zeros");
    }

    static void testMonitorModeRowsComeLast() throws Exception {
        Response r = plan(request(0, "coverage", "location_with_monitor_mode"));
        MxDoubleArray flags = (MxDoubleArray) r.result("is_monitor_mode");
        int first = flags.rows();
        for (int i = flags.rows() - 1; i >= 0 && flags.get(i) == 1; i--) first = i;
        Check.isTrue(first < flags.rows(), "some monitor-mode APs: " + flags);
        for (int i = 0; i < first; i++) Check.equal(0.0, flags.get(i), "row " + i + " before the monitor-mode rows");
        Check.equal(flags.rows(), r.result("ap_xy_ft").rows(), "one flag per AP");
    }

    static void testFailedCheckKeepsTheRepliesEmpty() throws Exception {
        MxStructArray.Builder b = request(0, "coverage");
        MxStructArray in = b.build();
        in.set("coverage_safety_margin", MxCharArray.of("zelmo_enabled"));
        Response r = Requests.call("plan_info_get_ap_plan", in);
        Requests.checkFailed(r, "plan_info_get_ap_plan_impl06:system",
                "Unexpected coverage_safety_margin; expected string 'aggressive', 'safe', or 'very_safe'; observed "
                        + "char[1,13] = 'zelmo_enabled'");
        for (String f : new String[] {"num_ap_per_plan_type", "ap_xy_ft", "is_monitor_mode"}) {
            Check.isTrue(Requests.isEmptyDouble(r.result(f)), f + " stays []");
        }
        // The optional accuracy reaches the request ninth, checked before plmodel_info.
        MxStructArray withAccuracy = request(0, "location").put("location_accuracy_90percent_m", "ten").build();
        withAccuracy.set("plmodel_info", MxDoubleArray.scalar(1));
        Requests.checkFailed(Requests.call("plan_info_get_ap_plan", withAccuracy), "plan_info_get_ap_plan_impl13:system",
                "Unexpected location_accuracy_90percent_m: expected 1x1 numeric; observed char[1,3] = 'ten'");
    }

    static void testDemandWithNoUsersPerApFails() throws Exception {
        MxStructArray in = request(0, "demand").build();
        in.set("demand_num_users_per_ap", MxDoubleArray.scalar(0));
        Response r = Requests.call("plan_info_get_ap_plan", in);
        Check.equal("perimeter_get_ap_plan_impl04:system", r.errorIdentifier(), "an infinite count: " + r);
    }
}
